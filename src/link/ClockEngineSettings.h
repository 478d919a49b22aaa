#pragma once

namespace kalvoro {

class TKRTComms;

// What the clock application says of an outcome; a failure is followed by LinkErrorText.
inline constexpr char kClockSetDone[] = "Rendben, az időt módosítottam.";
inline constexpr char kClockSetFailed[] = "Nem tudtam beállítani az időt. A hiba oka: ";
inline constexpr char kClockReadFailed[] = "Nem tudtam leolvasni az időt. A hiba oka: ";

// The clock application's fixed engine configuration, shared by the window, the unattended
// run and the krt tool so that all three talk to a device the same way.
void ApplyClockEngineSettings(TKRTComms& engine);

}  // namespace kalvoro
