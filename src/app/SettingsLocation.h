#pragma once

#include <string>

namespace kalvoro {

// Where the settings file Kalvoro.ini is read from and written to.
struct SettingsLocation {
  std::string readPath;
  std::string writePath;

  static SettingsLocation At(const std::string& path) { return {path, path}; }
};

// Kalvoro.ini in the executable's folder. When that folder cannot be written (an installed
// program), the file is written in xdgConfigHome/kalvoro/ (home/.config/kalvoro/ when
// xdgConfigHome is empty) and read from there, or from the executable's folder while the
// former holds none yet.
SettingsLocation LocateSettings(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home);

}  // namespace kalvoro
