#pragma once

#include <QtGlobal>

// Tests, and the programs they start, run in the C locale whatever the shell that started them
// has, so the programs speak Hungarian; a test that wants English sets the locale of the program
// it starts itself. Called before the application object reads the locale.
inline void UseTheCLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) qunsetenv(name);
  qputenv("LANG", "C.UTF-8");
}
