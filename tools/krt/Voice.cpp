/*
 * Builds krt's failure messages for stderr and for JSON. LinkError joins a code, its name from
 * ErrorName and its sentence from ErrorText into one JsonError. Both lookups search a small table
 * first and fall back for codes outside it. Say prints under the name set with SetCommandName,
 * which main calls before a command runs.
 */
#include "Voice.h"

#include <cstdio>

#include "Command.h"
#include "i18n/Language.h"
#include "i18n/Translatable.h"
#include "link/LinkErrors.h"

namespace kalvoro::krt {

std::string DeviceName(const std::string& link, int64_t address) {
  return link + " address " + std::to_string(address);
}

void Say(const std::string& about, const std::string& text) {
  std::fprintf(stderr, "krt %s: %s%s%s\n", CommandName(), about.c_str(), about.empty() ? "" : ": ",
               text.c_str());
}

JsonError LinkError(uint16_t code) {
  // Code 0 skips ErrorText, so success has an empty sentence as well as an empty name.
  return {code, ErrorName(code), code == 0 ? std::string() : ErrorText(code)};
}

std::string ErrorName(uint16_t code) {
  static const struct {
    uint16_t code;
    const char* name;
  } kNames[] = {
      {leOK, ""},
      {leBadAddress, "bad_address"},
      {leNotActive, "not_active"},
      {leNoConnection, "no_connection"},
      {leWriteFailed, "write_failed"},
      {leNoAnswer, "no_answer"},
      {leDropped, "dropped"},
      {leWrongAnswer, "wrong_answer"},
      {leNotPaused, "not_paused"},
      {leDoesNotFit, "does_not_fit"},
      {lePortInUse, "port_in_use"},
      {lePortNotFound, "port_not_found"},
      {leInternal, "internal"},
  };
  for (const auto& n : kNames) {
    if (n.code == code) return n.name;
  }
  // A code without a row still gets a name of its own, built from its number.
  return "link_error_" + std::to_string(code);
}

std::string ErrorText(uint16_t code) {
  // The engine's own text for these codes is "Ismeretlen hiba."; krt can say what happened.
  static const struct {
    uint16_t code;
    const char* text;
  } kOwnTexts[] = {
      {leDropped, KALVORO_TR_NOOP("krt", "A parancs elmaradt: a kapcsolatot kikapcsolták, "
                                         "mielőtt végrehajtódott volna.")},
      {leWrongAnswer, KALVORO_TR_NOOP("krt", "A készülék nem a parancsnak megfelelő választ adta.")},
      {leNotPaused, KALVORO_TR_NOOP("krt", "A parancs nem kerülhetett előre, amíg egy másik futott.")},
      {leDoesNotFit, KALVORO_TR_NOOP("krt", "A parancs nem fér el egy keretben.")},
  };
  for (const auto& own : kOwnTexts) {
    // The context "krt" has to match the one in KALVORO_TR_NOOP, under which the sentence was
    // marked for translation.
    if (own.code == code) return TrMarked("krt", own.text);
  }
  return TrLinkErrorText(code);
}

}  // namespace kalvoro::krt
