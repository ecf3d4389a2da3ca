#pragma once
// Registry of the managed states by type. Each type is registered once; the
// states live as long as the registry (the whole process in the application).
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace tovel {

class StateRegistry {
 public:
  // Answers false (and keeps the first) when a state of this type exists already.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.emplace_back(typeid(T).name());
    return inserted;
  }

  template <class T>
  T* find() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    if (T* state = find<T>()) return *state;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

  // Type names in registration order.
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace tovel
