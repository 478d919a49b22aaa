#pragma once

// Which language the program speaks and the lookup of its texts. The texts are written in
// Hungarian and stay so unless the user reads English: then the embedded English translation
// (translations/kalvoro_en.ts) is installed on the application.

#include <QStringList>
#include <optional>
#include <string>

namespace kalvoro {

enum class Language { Hungarian, English };

// English when the first of the user's languages (as QLocale::uiLanguages gives them) is
// English; Hungarian otherwise, also for the C and POSIX locales and for none at all.
Language LanguageOf(const QStringList& uiLanguages);
// LanguageOf the system locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
Language SystemLanguage();
// "hu" or "en"; nullopt for anything else.
std::optional<Language> LanguageNamed(const QString& name);

// Makes the texts speak language from now on: English installs the translation on the
// application, Hungarian removes it. Needs the application object.
void UseLanguage(Language language);

// One of the clock application's sentences (kClockSetDone, kClockSetFailed, kClockReadFailed),
// in the language in use.
std::string TrClock(const char* sentence);
// A text marked with KALVORO_TR_NOOP(context, source), in the language in use (UTF-8).
std::string TrMarked(const char* context, const char* source);
// LinkErrorText of the code, in the language in use.
std::string TrLinkErrorText(int code);
// What the clock application says of a failed command: its lead-in (kClockSetFailed or
// kClockReadFailed) followed by the link error text, in the language in use.
std::string TrClockFailure(const char* leadIn, int code);

}  // namespace kalvoro
