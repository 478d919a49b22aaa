#pragma once

// The fleet's health as one self-contained HTML page: a table that sorts by any column when its
// header is clicked (a small inline script), and per device a small SVG plot of its offset over
// time with its sets marked. Nothing is loaded from elsewhere.

#include <string>
#include <vector>

#include "history/Health.h"

namespace kalvoro::krt {

// The page; now (UTC seconds) is when it was made.
std::string FleetPage(const std::vector<DeviceHistory>& fleet, double now);

}  // namespace kalvoro::krt
