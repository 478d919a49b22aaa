#pragma once

#include "i18n/Translatable.h"

namespace kalvoro {

class TKRTComms;

// What the clock application says of an outcome; a failure is followed by LinkErrorText. Shown
// through TrClock.
inline constexpr char kClockSetDone[] = KALVORO_TR_NOOP("Clock", "Rendben, az időt módosítottam.");
inline constexpr char kClockSetFailed[] =
    KALVORO_TR_NOOP("Clock", "Nem tudtam beállítani az időt. A hiba oka: ");
inline constexpr char kClockReadFailed[] =
    KALVORO_TR_NOOP("Clock", "Nem tudtam leolvasni az időt. A hiba oka: ");

// The clock application's fixed engine configuration, shared by the window, the unattended
// run and the krt tool so that all three talk to a device the same way.
void ApplyClockEngineSettings(TKRTComms& engine);

}  // namespace kalvoro
