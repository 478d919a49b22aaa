/*
 * Table-driven checks of what the program works out before any window exists: which switches were
 * given, whether a display is there, and which settings file to use. The functions under test get
 * their surroundings as arguments (an argument list, a lookup for environment variables, folder
 * names), so no test has to change the real environment. Only the choice of the settings file
 * looks at the disk, which is why those tests build temporary folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <map>

#include "app/CommandLine.h"
#include "app/SettingsLocation.h"

namespace kalvoro {
namespace {

// Exactly one slash, dash or backslash must lead the word, its case is ignored, and the whole word
// must match: "--start", "/starting" and "/star" all fail. It may stand anywhere in the list.
TEST(CommandLine, FindsTheStartSwitch) {
  const struct {
    std::vector<std::string> arguments;
    bool start;
  } cases[] = {
      {{"/start"}, true},  {{"-START"}, true},   {{"\\Start"}, true},    {{"x", "-sTaRt"}, true},
      {{"start"}, false},  {{"--start"}, false}, {{"/starting"}, false}, {{"/star"}, false},
      {{"+start"}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    // The last argument labels a failure; the empty list is tested first because back() on it is
    // undefined.
    EXPECT_EQ(HasStartSwitch(c.arguments), c.start)
        << (c.arguments.empty() ? "" : c.arguments.back());
  }
}

// Help wins over version even when it comes later. Unlike the start switch, these are matched with
// their case, so "--HELP" asks for nothing.
TEST(CommandLine, FindsTheHelpAndVersionSwitches) {
  const struct {
    std::vector<std::string> arguments;
    InfoRequest request;
  } cases[] = {
      {{"--help"}, InfoRequest::Help},
      {{"-start", "-h"}, InfoRequest::Help},
      {{"--version", "--help"}, InfoRequest::Help},
      {{"--version"}, InfoRequest::Version},
      {{"-start"}, InfoRequest::None},
      {{"--HELP"}, InfoRequest::None},
      {{"-help"}, InfoRequest::None},
      {{"--versions"}, InfoRequest::None},
      {{}, InfoRequest::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindInfoRequest(c.arguments), c.request)
        << (c.arguments.empty() ? "" : c.arguments.back());
  }
}

TEST(CommandLine, KnowsWhetherAWindowCanBeOpened) {
  const struct {
    std::map<std::string, std::string> env;
    bool display;
  } cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
  };
  for (const auto& c : cases) {
    // The lookup gives an empty string for a variable that is not set, so unset and empty cannot
    // be told apart: neither counts as a display.
    EXPECT_EQ(HasDisplay([&](const char* name) {
                const auto it = c.env.find(name);
                return it == c.env.end() ? std::string() : it->second;
              }),
              c.display);
  }
}

TEST(SettingsLocation, BesideTheExecutableWhenItsFolderTakesFiles) {
  QTemporaryDir exe;
  const SettingsLocation at = LocateSettings(exe.path().toStdString(), "/xdg", "/home/u");
  EXPECT_EQ(at.readPath, exe.filePath(QStringLiteral("Kalvoro.ini")).toStdString());
  EXPECT_EQ(at.writePath, at.readPath);
}

TEST(SettingsLocation, InTheUsersConfigurationOtherwise) {
  QTemporaryDir tmp;
  std::ofstream(tmp.filePath(QStringLiteral("file")).toStdString()) << "x";
  // A folder under a regular file can take no files, also for root.
  const std::string blocked = tmp.filePath(QStringLiteral("file/bin")).toStdString();
  const SettingsLocation xdg = LocateSettings(blocked, "/xdg", "/home/u");
  EXPECT_EQ(xdg.writePath, "/xdg/kalvoro/Kalvoro.ini");
  EXPECT_EQ(xdg.readPath, xdg.writePath);
  // Without a configuration folder the path is built from the home folder and .config.
  EXPECT_EQ(LocateSettings(blocked, "", "/home/u").writePath,
            "/home/u/.config/kalvoro/Kalvoro.ini");
}

// An installed program never touches /usr, also where it could (root can write /usr/bin, and
// the tests run as root in CI): neither a file left beside it nor a writable folder counts.
TEST(SettingsLocation, InTheUsersConfigurationWhenInstalledUnderUsr) {
  QTemporaryDir portable;
  const std::string elsewhere = portable.path().toStdString();
  const struct {
    std::string exeDir, xdg, file;
  } cases[] = {
      {"/usr/bin", "/xdg", "/xdg/kalvoro/Kalvoro.ini"},
      {"/usr/bin", "", "/home/u/.config/kalvoro/Kalvoro.ini"},
      {"/usr/local/bin", "/xdg", "/xdg/kalvoro/Kalvoro.ini"},
      {"/usr/lib/kalvoro/", "/xdg", "/xdg/kalvoro/Kalvoro.ini"},
      {"//usr/./bin", "/xdg", "/xdg/kalvoro/Kalvoro.ini"},
      {"/usr", "/xdg", "/xdg/kalvoro/Kalvoro.ini"},
      // A path through /usr that leads elsewhere names a portable copy.
      {"/usr/.." + elsewhere, "/xdg", "/usr/.." + elsewhere + "/Kalvoro.ini"},
  };
  // The last case shows that dots are resolved only for the decision: the path handed back still
  // begins with "/usr/..", as it was given.
  for (const auto& c : cases) {
    const SettingsLocation at = LocateSettings(c.exeDir, c.xdg, "/home/u");
    EXPECT_EQ(at.writePath, c.file) << c.exeDir;
    EXPECT_EQ(at.readPath, c.file) << c.exeDir;
  }
}

}  // namespace
}  // namespace kalvoro
