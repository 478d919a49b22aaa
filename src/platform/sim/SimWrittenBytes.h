#pragma once

#include <functional>
#include <string>
#include <utility>

namespace kalvoro {

class SimPlatform;

// What a simulated port or connection wrote, as its far end sees it: the bytes, and one
// posted notice for writes in a row, which calls the far end's handler as it is by then.
class SimWrittenBytes {
 public:
  SimWrittenBytes(SimPlatform& platform, const std::function<void()>& onWritten)
      : platform_(platform), onWritten_(onWritten) {}

  void Add(const std::string& bytes);
  std::string Take() { return std::exchange(bytes_, {}); }

 private:
  SimPlatform& platform_;
  const std::function<void()>& onWritten_;
  std::string bytes_;
  bool pending_ = false;
};

}  // namespace kalvoro
