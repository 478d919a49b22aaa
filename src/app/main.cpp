// kalvoro: reads and sets the clock of a KRT device. Without arguments it opens its window;
// with the switch -start (or /start, \start) it sets the clock once with the saved settings,
// shows nothing and ends.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/widgets/MainWindow.h"
#include "frames/widgets/WidgetKit.h"
#include "platform/qt/QtPlatform.h"

namespace {

using namespace kalvoro;

constexpr char kNoDisplay[] =
    "kalvoro: there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
    "is set); 'kalvoro -start' sets the clock with the saved settings without a window.\n";

void PrintLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

SettingsLocation Settings() {
  return LocateSettings(QCoreApplication::applicationDirPath().toStdString(),
                        qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                        QDir::homePath().toStdString());
}

// No widget is created: the run needs no display.
int RunUnattended(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QtPlatform platform;
  TfMainForm form(platform, Settings(), true);
  form.OnProblem = PrintLine;
  form.FormCreate();
  return EXIT_SUCCESS;
}

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  UseWindowStyle();
  QtPlatform platform;
  TfMainForm form(platform, Settings(), false);
  form.OnProblem = PrintLine;
  MainWindow window(form);
  window.show();
  QApplication::exec();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (HasStartSwitch(arguments)) return RunUnattended(argc, argv);
  // A QApplication without a display would abort.
  if (!HasDisplay([](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value == nullptr ? "" : value);
      })) {
    std::fputs(kNoDisplay, stderr);
    return EXIT_FAILURE;
  }
  return RunWindow(argc, argv);
}
