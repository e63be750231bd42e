/*
 * Lets one thread ask a run on another to stop. An OperationRegistration enters its id and holds
 * the shared flag, cancel_operation finds the flag by id and sets it, and the registration's
 * destructor takes the id out again.
 */
#include "cli_spawn/cancel_registry.hpp"

#include <stdexcept>

namespace quon::cli_spawn {

CancelRegistry& CancelRegistry::instance() {
  // Kept on the heap so that a registration ending during static destruction still finds it.
  static auto* registry = new CancelRegistry();
  return *registry;
}

// A map operation that fails under the lock leaves the registry unusable from then on.
template <class F>
auto CancelRegistry::locked(F&& operation) {
  std::lock_guard lock(mutex_);
  if (poisoned_) throw std::logic_error("cancel registry poisoned");
  try {
    return operation();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

CancelFlag CancelRegistry::register_operation(std::string operation_id) {
  return locked([&] {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    flags_.insert_or_assign(std::move(operation_id), flag);
    return flag;
  });
}

bool CancelRegistry::cancel_operation(std::string_view operation_id) {
  return locked([&] {
    auto it = flags_.find(operation_id);
    if (it == flags_.end()) return false;
    it->second->store(true);
    return true;
  });
}

void CancelRegistry::unregister_operation(std::string_view operation_id) {
  locked([&] {
    // Drops only the registry's share of the flag; an id that is already gone is ignored.
    if (auto it = flags_.find(operation_id); it != flags_.end()) flags_.erase(it);
  });
}

// operation_id_ is declared before flag_, so it is filled by the time the flag's initialiser reads
// it.
OperationRegistration::OperationRegistration(std::string operation_id)
    : operation_id_(std::move(operation_id)), flag_(CancelRegistry::instance().register_operation(operation_id_)) {}

OperationRegistration::~OperationRegistration() { CancelRegistry::instance().unregister_operation(operation_id_); }

}  // namespace quon::cli_spawn
