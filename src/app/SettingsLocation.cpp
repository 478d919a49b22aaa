#include "app/SettingsLocation.h"

#include <unistd.h>

#include <filesystem>

namespace kalvoro {

namespace {

constexpr char kFileName[] = "Kalvoro.ini";

bool FolderWritable(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

SettingsLocation LocateSettings(const std::string& exeDir, const std::string& xdgConfigHome,
                                const std::string& home) {
  namespace fs = std::filesystem;
  const std::string beside = (fs::path(exeDir) / kFileName).string();
  if (FolderWritable(exeDir)) return SettingsLocation::At(beside);
  const fs::path config =
      xdgConfigHome.empty() ? fs::path(home) / ".config" : fs::path(xdgConfigHome);
  const std::string own = (config / "kalvoro" / kFileName).string();
  std::error_code ec;
  const bool readBeside = !fs::exists(own, ec) && fs::exists(beside, ec);
  return {readBeside ? beside : own, own};
}

}  // namespace kalvoro
