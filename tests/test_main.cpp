#include <gtest/gtest.h>

#include <QCoreApplication>

#include "TestLocale.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UseTheCLocale();
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
