/*
 * Answers questions about how the program was started from the arguments and an environment lookup
 * the caller passes in, keeping no state.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <string_view>

#include "frames/Strings.h"

namespace kalvoro {

bool HasStartSwitch(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
    // Six is the prefix plus "start", so "--start" fails; testing size first keeps a[0] valid for
    // an empty argument.
    return a.size() == 6 && (a[0] == '-' || a[0] == '/' || a[0] == '\\') &&
           SameText(std::string_view(a).substr(1), "start");
  });
}

InfoRequest FindInfoRequest(const std::vector<std::string>& arguments) {
  const auto given = [&](std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
  };
  // Help wins over version, whatever their order.
  if (given("--help") || given("-h")) return InfoRequest::Help;
  if (given("--version")) return InfoRequest::Version;
  return InfoRequest::None;
}

// A variable set to empty text counts as absent.
bool HasDisplay(const std::function<std::string(const char* name)>& env) {
  return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty() ||
         !env("QT_QPA_PLATFORM").empty();
}

}  // namespace kalvoro
