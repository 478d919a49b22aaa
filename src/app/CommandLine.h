#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kalvoro {

// Some argument is "start" after one of '-', '/' or '\', in any letter case (-start, /START,
// \Start); "start", "--start" and "/starting" are not.
bool HasStartSwitch(const std::vector<std::string>& arguments);

// What the arguments ask for instead of a run: an argument that is exactly "--help" or "-h"
// asks for the help text, "--version" for the version (help wins when both are given).
enum class InfoRequest { None, Help, Version };
InfoRequest FindInfoRequest(const std::vector<std::string>& arguments);

// A window can be opened: DISPLAY or WAYLAND_DISPLAY names a display server, or
// QT_QPA_PLATFORM names a platform plugin to draw on. env gives a variable's value, empty when
// unset.
bool HasDisplay(const std::function<std::string(const char* name)>& env);

}  // namespace kalvoro
