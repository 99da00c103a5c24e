// Managed state objects: one shared object per type, registered at start-up and handed to
// commands by type.
#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vm::host {

class StateRegistry {
 public:
  // Registers `value` for type T. A second object of a type already managed leaves the first
  // in place and returns false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> l(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(value)).second;
  }
  // The object of type T, or nullptr when none is managed.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vm::host
