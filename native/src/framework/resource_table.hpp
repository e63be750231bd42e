/*
 * Maps numeric ids to shared objects of any type, with one mutex guarding both the map and the id
 * counter.
 */
#pragma once

// Native objects the page holds by id (an update handle, for example) until it closes them.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quon::framework {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    resources_.emplace(id, std::move(resource));
    return id;
  }

  // The stored type is not checked, so T must be the type that was added. The returned pointer
  // keeps the object alive even if close drops the entry meanwhile.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    return it == resources_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  std::expected<void, std::string> close(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (resources_.erase(id) == 0) return std::unexpected("resource id " + std::to_string(id) + " is invalid");
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
  // Counts on after a close, so the next add does not take over the id just closed.
  std::uint32_t next_id_ = 1;
};

}  // namespace quon::framework
