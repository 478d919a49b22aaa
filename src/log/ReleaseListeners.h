#pragma once

#include <functional>
#include <map>
#include <utility>

namespace kalvoro {

// Callbacks of those who hold a plain reference to an object, run when it goes away so that
// they can drop the reference. A callback may remove other callbacks meanwhile.
class ReleaseListeners {
 public:
  int Add(std::function<void()> fn) {
    listeners_.emplace(next_, std::move(fn));
    return next_++;
  }
  void Remove(int id) { listeners_.erase(id); }
  // Runs each callback once, in the order they were added; one removed meanwhile does not run.
  void Notify() {
    while (!listeners_.empty()) {
      auto fn = std::move(listeners_.begin()->second);
      listeners_.erase(listeners_.begin());
      fn();
    }
  }

 private:
  std::map<int, std::function<void()>> listeners_;
  int next_ = 0;
};

}  // namespace kalvoro
