#pragma once

namespace kalvoro {

class TKRTComms;

// The clock application's fixed engine configuration, shared by the window, the unattended
// run and the krt tool so that all three talk to a device the same way.
void ApplyClockEngineSettings(TKRTComms& engine);

}  // namespace kalvoro
