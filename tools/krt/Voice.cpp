#include "Voice.h"

#include <cstdio>

#include "Command.h"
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
  switch (code) {
    case leOK:
      return "";
    case leBadAddress:
      return "bad_address";
    case leNotActive:
      return "not_active";
    case leNoConnection:
      return "no_connection";
    case leWriteFailed:
      return "write_failed";
    case leNoAnswer:
      return "no_answer";
    case leDropped:
      return "dropped";
    case leWrongAnswer:
      return "wrong_answer";
    case leNotPaused:
      return "not_paused";
    case leDoesNotFit:
      return "does_not_fit";
    case lePortInUse:
      return "port_in_use";
    case lePortNotFound:
      return "port_not_found";
    case leInternal:
      return "internal";
    default:
      return "link_error_" + std::to_string(code);
  }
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
      return LinkErrorText(static_cast<int16_t>(code));
  }
}

}  // namespace kalvoro::krt
