// Entry of the widget tests: a QApplication in the window's style, offscreen unless a platform
// is named, so no display is needed, also not when the tests are listed.

#include <gtest/gtest.h>

#include <QApplication>

#include "TestLocale.h"
#include "frames/widgets/WidgetKit.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  UseTheCLocale();
  QApplication app(argc, argv);
  kalvoro::UseWindowStyle();
  return RUN_ALL_TESTS();
}
