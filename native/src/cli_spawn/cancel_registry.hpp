#pragma once

// Operation ids of cancellable runs in flight, each with the cancel flag its run watches.
// One process-wide instance; every operation holds the lock for a single map operation.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cli_spawn/cli_runner.hpp"

namespace quon::cli_spawn {

class CancelRegistry {
 public:
  // Created on first use and never destroyed.
  static CancelRegistry& instance();

  // A fresh flag under the id; an earlier entry of the same id is replaced, its flag
  // staying with whoever else holds it.
  CancelFlag register_operation(std::string operation_id);
  // Sets the id's flag and answers true, leaving the entry; false when there is none.
  bool cancel_operation(std::string_view operation_id);
  void unregister_operation(std::string_view operation_id);

 private:
  template <class F>
  auto locked(F&& operation);

  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, CancelFlag, std::less<>> flags_;
};

// Removes its id from the registry when it goes, whatever road the command took.
class OperationRegistration {
 public:
  explicit OperationRegistration(std::string operation_id);
  ~OperationRegistration();
  OperationRegistration(const OperationRegistration&) = delete;
  OperationRegistration& operator=(const OperationRegistration&) = delete;

  const CancelFlag& flag() const { return flag_; }

 private:
  std::string operation_id_;
  CancelFlag flag_;
};

}  // namespace quon::cli_spawn
