#pragma once

#include <string>

namespace kalvoro {

// Where the settings file Kalvoro.ini is read from and written to.
struct SettingsLocation {
  std::string readPath;
  std::string writePath;

  static SettingsLocation At(const std::string& path) { return {path, path}; }
};

// Kalvoro.ini of the program in exeDir. Under /usr (installed by a package) it is read and
// written in xdgConfigHome/kalvoro/ (home/.config/kalvoro/ when xdgConfigHome is empty), for
// root too, so that nothing is written under /usr at run time. Elsewhere (a portable copy) it
// lies in exeDir; when that folder cannot be written, the file is written in the configuration
// folder and read from there, or from exeDir while the former holds none yet.
SettingsLocation LocateSettings(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home);

}  // namespace kalvoro
