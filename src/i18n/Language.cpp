/*
 * Picks Hungarian or English and looks texts up in the language in use. Hungarian needs no
 * translator, because a lookup that finds nothing returns the source text; only English installs
 * one. Texts are translated when asked for, so strings fetched before a switch keep their old
 * language.
 */
#include "i18n/Language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "link/LinkErrors.h"

namespace kalvoro {

namespace {

// Where lrelease's output is embedded (src/i18n/CMakeLists.txt).
constexpr char kEnglishTranslation[] = ":/i18n/kalvoro_en.qm";
// The contexts the marked texts of the engine's modules are collected under.
constexpr char kLinkErrorsContext[] = "LinkErrors";
constexpr char kClockContext[] = "Clock";

// One lasting object, since installing does not hand over ownership and removal needs the same
// address.
QTranslator& English() {
  static QTranslator translator;
  return translator;
}

}  // namespace

std::string TrMarked(const char* context, const char* source) {
  return QCoreApplication::translate(context, source).toStdString();
}

Language LanguageOf(const QStringList& uiLanguages) {
  if (uiLanguages.isEmpty()) return Language::Hungarian;
  // Only the first preference counts: a list of German, then English gives Hungarian.
  return QLocale(uiLanguages.front()).language() == QLocale::English ? Language::English
                                                                     : Language::Hungarian;
}

Language SystemLanguage() {
  return LanguageOf(QLocale::system().uiLanguages());
}

std::optional<Language> LanguageNamed(const QString& name) {
  if (name == QLatin1String("hu")) return Language::Hungarian;
  if (name == QLatin1String("en")) return Language::English;
  return std::nullopt;
}

void UseLanguage(Language language) {
  QTranslator& english = English();
  // Removed first, so that choosing English twice does not install it twice.
  QCoreApplication::removeTranslator(&english);
  if (language != Language::English) return;
  // The translation is built into the program: a failure here is a broken build.
  if (!english.load(QString::fromLatin1(kEnglishTranslation))) {
    qFatal("the English translation %s is missing", kEnglishTranslation);
  }
  QCoreApplication::installTranslator(&english);
}

std::string TrClock(const char* sentence) {
  return TrMarked(kClockContext, sentence);
}

std::string TrLinkErrorText(int code) {
  // The text itself is the lookup key, so it must match the marked one exactly.
  return TrMarked(kLinkErrorsContext, LinkErrorText(static_cast<int16_t>(code)).c_str());
}

std::string TrClockFailure(const char* leadIn, int code) {
  return TrClock(leadIn) + TrLinkErrorText(code);
}

}  // namespace kalvoro
