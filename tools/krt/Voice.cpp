#include "Voice.h"

#include <cstdio>

#include "Command.h"
#include "i18n/Language.h"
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
  return "link_error_" + std::to_string(code);
}

std::string ErrorText(uint16_t code) {
  switch (code) {
    case leDropped:
      return "the command was dropped: the link was switched off before it was done";
    case leWrongAnswer:
      return "the device answered with something else than the command expects";
    case leNotPaused:
      return "the command could not go first while another one was running";
    case leDoesNotFit:
      return "the command does not fit in a frame";
    default:
      return TrLinkErrorText(code);
  }
}

}  // namespace kalvoro::krt
