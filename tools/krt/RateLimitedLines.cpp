/*
 * Thins out repeated lines for each kind separately. Add writes a line or holds it back, and the
 * first held line starts a timer whose Flush writes the latest one.
 */
#include "RateLimitedLines.h"

namespace kalvoro::krt {

RateLimitedLines::RateLimitedLines(Platform& platform,
                                   std::function<void(const std::string&)> write)
    : FPlatform(platform), FWrite(std::move(write)) {}

RateLimitedLines::~RateLimitedLines() = default;

void RateLimitedLines::Add(int kindId, const std::string& line) {
  const uint32_t now = FPlatform.TickMs();
  const auto [it, first] = FKinds.try_emplace(kindId);
  Kind& kind = it->second;
  if (first || (kind.heldCount == 0 && now - kind.writtenMs >= kPeriodMs)) {
    kind.writtenMs = now;
    FWrite(line);
    return;
  }
  kind.held = line;
  if (kind.heldCount++ > 0) return;
  if (!kind.timer) {
    kind.timer = FPlatform.CreateTimer();
    // Capturing a reference is sound because std::map never moves its elements.
    kind.timer->OnTimer = [this, &kind] { Flush(kind); };
  }
  kind.timer->SetInterval(static_cast<int>(kPeriodMs - (now - kind.writtenMs)));
  kind.timer->SetEnabled(true);
}

void RateLimitedLines::Flush(Kind& kind) {
  kind.timer->SetEnabled(false);
  std::string line = std::move(kind.held);
  if (kind.heldCount > 1) line += " (and " + std::to_string(kind.heldCount - 1) + " more left out)";
  kind.held.clear();
  kind.heldCount = 0;
  kind.writtenMs = FPlatform.TickMs();
  FWrite(line);
}

}  // namespace kalvoro::krt
