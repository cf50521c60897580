// The main of the program's tests: an application object and the main-thread dispatcher
// exist for every test, as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "QtMainThread.h"

int main(int argc, char* argv[]) {
  // Listing the tests at build time needs no display either.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The settings the program keeps between runs go to a folder of this run alone: no run
  // sees what an earlier one chose, and the user's own settings stay untouched.
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  QApplication application(argc, argv);
  framebrowser::TQtMainThreadDispatcher dispatcher;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
