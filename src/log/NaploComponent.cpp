/*
 * Translates log levels to and from the numeric threshold the writer keeps, sets the default file,
 * and holds the listeners that are told when the component is destroyed.
 */
#include "log/NaploComponent.h"

#include <utility>

namespace kalvoro {

int32_t LogLevelThreshold(TLogLevel level) {
  switch (level) {
    case LogErrorsOnly:
      return 1;
    case LogFromWarningsUp:
      return 4;
    case LogFromNotesUp:
      return 8;
    case LogEverything:
      break;
  }
  return 99;
}

// Ranges, not exact values: 5 reads back as LogFromNotesUp, and anything above 8, such as the
// writer's initial 100, as LogEverything.
TLogLevel LogLevelOfThreshold(int32_t threshold) {
  if (threshold <= 1) return LogErrorsOnly;
  if (threshold <= 4) return LogFromWarningsUp;
  if (threshold <= 8) return LogFromNotesUp;
  return LogEverything;
}

TNaploComponent::TNaploComponent() {
  FNaplo.SetLogFile(kDefaultLogFile);
}

TNaploComponent::~TNaploComponent() {
  // A listener may remove itself or others while being told.
  FReleaseListeners.Notify();
}

int TNaploComponent::AddReleaseListener(std::function<void()> fn) {
  return FReleaseListeners.Add(std::move(fn));
}

void TNaploComponent::RemoveReleaseListener(int id) {
  FReleaseListeners.Remove(id);
}

}  // namespace kalvoro
