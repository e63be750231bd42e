#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quon::framework {

// Environment variables, injectable so tests never touch the process environment.
class Environment {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;

  explicit Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

  // Reads the live process environment on every lookup.
  static Environment process();
  static Environment fixed(std::map<std::string, std::string, std::less<>> values);

  std::optional<std::string> get(std::string_view name) const { return lookup_(name); }
  // Set and not empty.
  std::optional<std::string> non_empty(std::string_view name) const;

 private:
  Lookup lookup_;
};

}  // namespace quon::framework
