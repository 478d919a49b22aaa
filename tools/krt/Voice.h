#pragma once

// How krt says that something failed: one line on stderr that begins "krt COMMAND:" and names
// the link and the device it is about; the window's Hungarian sentences stay word for word
// after that. Link errors have a stable English name for scripts (error_name in JSON).

#include <cstdint>
#include <string>

#include "Json.h"
#include "i18n/Translatable.h"

namespace kalvoro::krt {

// Names of outcomes that are not link errors.
inline constexpr char kInvalidClockName[] = "invalid_clock";
inline constexpr char kInvalidClockText[] =
    KALVORO_TR_NOOP("krt", "A készülék válaszában nincs érvényes időérték.");

// "tcp:127.0.0.1:4001 address 2".
std::string DeviceName(const std::string& link, int64_t address);

// "krt COMMAND: ABOUT: TEXT" on stderr (without "ABOUT: " when about is empty).
void Say(const std::string& about, const std::string& text);

// The link error as JSON says it: no name and no text for 0.
JsonError LinkError(uint16_t code);

// "no_answer", "wrong_answer", ...; "" for 0.
std::string ErrorName(uint16_t code);
// The application's sentence for the code; where the application has only "Ismeretlen hiba."
// (a wrong answer, a dropped command, ...) krt's own sentence says what happened.
std::string ErrorText(uint16_t code);

}  // namespace kalvoro::krt
