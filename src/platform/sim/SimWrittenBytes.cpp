/*
 * Gathers written bytes and announces each run of writes with one entry on the platform's queue.
 */
#include "platform/sim/SimWrittenBytes.h"

#include "platform/sim/SimPlatform.h"

namespace kalvoro {

void SimWrittenBytes::Add(const std::string& bytes) {
  bytes_ += bytes;
  if (pending_) return;
  pending_ = true;
  platform_.Post([this] {
    // Cleared before the handler runs, so a write made inside it posts a new notice.
    pending_ = false;
    if (onWritten_) onWritten_();
  });
}

}  // namespace kalvoro
