// The choice of language from the user's locale, and the texts the engine's modules mark for
// translation as the layers that show them get them.

#include <gtest/gtest.h>

#include <QLocale>

#include "i18n/Language.h"
#include "link/ClockEngineSettings.h"
#include "link/LinkErrors.h"

namespace kalvoro {
namespace {

// Only the first entry decides: {"de-DE", "en-US"} gives Hungarian although English comes second,
// and so do "C" and an empty list.
TEST(Language, EnglishOnlyWhenTheFirstOfTheUsersLanguagesIsEnglish) {
  const struct {
    QStringList uiLanguages;
    Language expected;
  } cases[] = {
      {{"en-US", "en-Latn-US", "en"}, Language::English},  // LANG=en_US.UTF-8
      {{"en-GB"}, Language::English},
      {{"en"}, Language::English},  // LANGUAGE=en
      {{"en-US", "hu-HU"}, Language::English},
      {{"hu-HU", "hu-Latn-HU", "hu"}, Language::Hungarian},
      {{"hu-HU", "en-US"}, Language::Hungarian},
      {{"de-DE", "en-US"}, Language::Hungarian},
      {{"C"}, Language::Hungarian},  // LANG=C, LANG=POSIX, LANG=C.UTF-8
      {{}, Language::Hungarian},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageOf(c.uiLanguages), c.expected) << c.uiLanguages.join(',').toStdString();
  }
}

// The result depends on the locale the test process runs under, so this fails when run by hand in
// an English session; the message then prints the list Qt reported.
TEST(Language, TheCLocaleOfTheTestsIsHungarian) {
  EXPECT_EQ(SystemLanguage(), Language::Hungarian)
      << QLocale::system().uiLanguages().join(',').toStdString();
}

// The match is exact and case-sensitive: "HU" and "en_US" give no language at all rather than a
// default one.
TEST(Language, KrtNamesItsTwoLanguages) {
  EXPECT_EQ(LanguageNamed("hu"), Language::Hungarian);
  EXPECT_EQ(LanguageNamed("en"), Language::English);
  for (const char* other : {"", "HU", "de", "english", "en_US"}) {
    EXPECT_EQ(LanguageNamed(other), std::nullopt) << other;
  }
}

// Every code that has a text of its own, and two that have none.
constexpr int kCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, -1};

TEST(Language, HungarianIsTheTextsAsTheyStand) {
  // Going through English first makes the second call a real switch, so an English text that
  // stayed in use would show up below.
  UseLanguage(Language::English);
  UseLanguage(Language::Hungarian);
  for (const int code : kCodes) {
    EXPECT_EQ(TrLinkErrorText(code), LinkErrorText(static_cast<int16_t>(code))) << code;
  }
  EXPECT_EQ(TrClock(kClockSetDone), kClockSetDone);
  EXPECT_EQ(TrClockFailure(kClockReadFailed, leNoAnswer),
            "Nem tudtam leolvasni az időt. A hiba oka: A készülék nem válaszol.");
}

TEST(Language, EnglishTranslatesEveryLinkErrorAndClockSentence) {
  UseLanguage(Language::English);
  for (const int code : kCodes) {
    // LinkErrorText takes no part in the switch and serves as the Hungarian reference while
    // English is in use.
    const std::string hungarian = LinkErrorText(static_cast<int16_t>(code));
    const std::string english = TrLinkErrorText(code);
    EXPECT_FALSE(english.empty()) << code;
    // leOK is left out because its English text is "OK", which need not differ from the Hungarian;
    // it is checked by itself below.
    if (code != leOK) {
      EXPECT_NE(english, hungarian) << code;
    }
  }
  for (const char* sentence : {kClockSetDone, kClockSetFailed, kClockReadFailed}) {
    EXPECT_NE(TrClock(sentence), sentence);
  }
  EXPECT_EQ(TrClockFailure(kClockSetFailed, leNoAnswer),
            "I could not set the time. The reason: The device does not answer.");
  EXPECT_EQ(TrLinkErrorText(leOK), "OK");
  // The chosen language outlives the test body, so it is put back for tests that run later in the
  // same process.
  UseLanguage(Language::Hungarian);
  EXPECT_EQ(TrLinkErrorText(leNoAnswer), "A készülék nem válaszol.");
}

}  // namespace
}  // namespace kalvoro
