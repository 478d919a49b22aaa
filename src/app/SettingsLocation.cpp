/*
 * Chooses the settings file's paths from the program's folder and the two configuration folders,
 * checking for a /usr installation before testing whether the folder is writable.
 */
#include "app/SettingsLocation.h"

#include <unistd.h>

#include <filesystem>

namespace kalvoro {

namespace {

namespace fs = std::filesystem;

constexpr char kFileName[] = "Kalvoro.ini";

bool FolderWritable(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Packages install under /usr, which belongs to the package manager.
bool InstalledByPackage(const std::string& folder) {
  const fs::path path = fs::path(folder).lexically_normal();
  auto part = path.begin();
  // The parts of /usr/bin are "/", "usr" and "bin", so the second one decides; /usrlocal/bin does
  // not match.
  return path.is_absolute() && part != path.end() && ++part != path.end() && *part == "usr";
}

}  // namespace

SettingsLocation LocateSettings(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home) {
  const fs::path config =
      xdgConfigHome.empty() ? fs::path(home) / ".config" : fs::path(xdgConfigHome);
  const std::string own = (config / "kalvoro" / kFileName).string();
  if (InstalledByPackage(exeDir)) return SettingsLocation::At(own);
  const std::string beside = (fs::path(exeDir) / kFileName).string();
  if (FolderWritable(exeDir)) return SettingsLocation::At(beside);
  std::error_code ec;
  // Once the file in the configuration folder exists, it wins over the one beside the program.
  const bool readBeside = !fs::exists(own, ec) && fs::exists(beside, ec);
  return {readBeside ? beside : own, own};
}

}  // namespace kalvoro
