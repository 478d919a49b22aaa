// The window in both of its languages: every control and every message it can show is walked in
// Hungarian and in English. No text may be empty or cut (wider, in the control's font, than the
// control), every English text must differ from its Hungarian one unless it is the same word in
// both, and the window keeps its designed size with every control on it; English makes no control
// grow or move for its caption that Hungarian does not.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <set>

#include "AppTestSupport.h"
#include "app/widgets/MainWindow.h"
#include "frames/widgets/WidgetKit.h"
#include "i18n/Language.h"
#include "link/LinkErrors.h"

namespace kalvoro::test {
namespace {

// Texts that are the same in both languages: names, symbols, and Qt's own button.
const std::set<QString> kSameWords = {QStringLiteral("Kalvoro"), QStringLiteral("KRT"),
                                      QStringLiteral("KRTW"),    QStringLiteral("+"),
                                      QStringLiteral("–"),       QStringLiteral("OK")};

// Every link error code with a text of its own, and one without.
constexpr int kCodes[] = {leOK,          leBadAddress,
                          leNotActive,   leNoConnection,
                          leWriteFailed, leNoAnswer,
                          leDropped,     leWrongAnswer,
                          leNotPaused,   leDoesNotFit,
                          lePortInUse,   lePortNotFound,
                          leInternal,    12};

// What one walk saw: each text under the name of the control (and item) that shows it, and
// what was wrong with how it was shown.
struct Walk {
  std::map<std::string, QString> texts;
  std::vector<std::string> cut;
  std::vector<std::string> outside;
  QSize windowSize;
  std::vector<std::string> grown;
};

// The caption a control shows; combo boxes and fields hold values, not captions.
std::optional<QString> CaptionOf(const QWidget& w) {
  if (const auto* b = qobject_cast<const QAbstractButton*>(&w)) return b->text();
  if (const auto* g = qobject_cast<const QGroupBox*>(&w)) return g->title();
  if (const auto* l = qobject_cast<const QLabel*>(&w)) return l->text();
  return std::nullopt;
}

// Whether the caption is cut: a word-wrapped label by its lines, the rest by its width.
bool IsCut(const QWidget& w) {
  if (const auto* l = qobject_cast<const QLabel*>(&w); l != nullptr && l->wordWrap()) {
    return l->heightForWidth(l->width()) > l->height();
  }
  return CaptionWidth(w) > w.width();
}

void Record(Walk& walk, const std::string& name, const QWidget& w) {
  const std::optional<QString> caption = CaptionOf(w);
  if (caption) walk.texts[name] = *caption;
  if (IsCut(w)) walk.cut.push_back(name + " \"" + caption.value_or(QString()).toStdString() + "\"");
}

class WindowIn : public FormFixture {
 protected:
  ~WindowIn() override { UseLanguage(Language::Hungarian); }

  Walk WalkIn(Language language) {
    UseLanguage(language);
    Walk walk;
    MainWindow window(form);
    window.show();
    walk.windowSize = window.size();
    walk.grown = window.Grown();
    walk.texts["fMainForm"] = window.windowTitle();
    // Both pages of the frame, the hidden one too.
    for (QWidget* w : window.findChildren<QWidget*>()) {
      const std::string name = w->objectName().toStdString();
      if (name.empty() || name.starts_with("qt_")) continue;
      Record(walk, name, *w);
      if (w->isVisibleTo(&window) &&
          !window.rect().contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size()))) {
        walk.outside.push_back(name);
      }
      if (const auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
        for (int i = 0; i < combo->count(); ++i) {
          walk.texts[name + "[" + std::to_string(i) + "]"] = combo->itemText(i);
        }
      }
    }
    // Every message: the set confirmation, and each failure of either action.
    const auto message = [&](const std::string& name, const std::function<void()>& cause) {
      cause();
      QApplication::processEvents();
      QMessageBox* box = window.MessageBox();
      if (box == nullptr) return ADD_FAILURE() << "no box for " << name;
      walk.texts[name + ".title"] = box->windowTitle();
      if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        Record(walk, name, *label);
      } else {
        ADD_FAILURE() << "no text in the box for " << name;
      }
      for (QAbstractButton* button : box->buttons()) Record(walk, name + ".button", *button);
      box->button(QMessageBox::Ok)->click();
      QApplication::processEvents();
    };
    message("set done", [&] { form.TimeCmdAnswer("CSYAC", leOK, TfMainForm::kTagSet); });
    for (const int code : kCodes) {
      if (code == leOK) continue;
      const std::string suffix = " failed " + std::to_string(code);
      message("set" + suffix, [&] { form.TimeCmdError("", code, TfMainForm::kTagSet); });
      message("read" + suffix, [&] { form.TimeCmdError("", code, TfMainForm::kTagRead); });
      message("broadcast" + suffix, [&] { form.TimeCmdAnswer("", code, TfMainForm::kTagSet); });
    }
    return walk;
  }

  bool IsListValue(const std::string& name, const QString& text) const {
    // The items of the COM and baud rate lists are values, the same in every language.
    if (!name.ends_with("]")) return false;
    for (const auto* items : {&TCfgFrame::SorosPortItems(), &TCfgFrame::BaudrateItems()}) {
      for (const std::string& item : *items) {
        if (Utf8(item) == text) return true;
      }
    }
    return false;
  }
};

TEST_F(WindowIn, BothLanguagesShowEveryTextWholeAndEnglishTranslatesThem) {
  const Walk hungarian = WalkIn(Language::Hungarian);
  const Walk english = WalkIn(Language::English);
  ASSERT_GT(hungarian.texts.size(), 100u) << "the walk missed the controls or the messages";

  for (const Walk* walk : {&hungarian, &english}) {
    const char* language = walk == &hungarian ? "Hungarian" : "English";
    EXPECT_EQ(walk->windowSize.width(), MainWindow::kClientWidth) << language;
    EXPECT_EQ(walk->windowSize.height(), MainWindow::kClientHeight) << language;
    EXPECT_EQ(walk->cut, std::vector<std::string>{}) << language << ": cut";
    EXPECT_EQ(walk->outside, std::vector<std::string>{}) << language << ": not on the window";
    for (const auto& [name, text] : walk->texts) {
      EXPECT_FALSE(text.trimmed().isEmpty()) << language << ": " << name << " is empty";
    }
  }
  for (const std::string& name : english.grown) {
    EXPECT_TRUE(std::find(hungarian.grown.begin(), hungarian.grown.end(), name) !=
                hungarian.grown.end())
        << name << " grew or moved for its English caption";
  }
  for (const auto& [name, text] : hungarian.texts) {
    const auto found = english.texts.find(name);
    if (found == english.texts.end()) {
      ADD_FAILURE() << name << " is not shown in English";
      continue;
    }
    if (kSameWords.contains(text) || IsListValue(name, text)) {
      EXPECT_EQ(found->second.toStdString(), text.toStdString()) << name;
    } else {
      EXPECT_NE(found->second.toStdString(), text.toStdString()) << name << " is not translated";
    }
  }
  EXPECT_EQ(english.texts.size(), hungarian.texts.size());
}

}  // namespace
}  // namespace kalvoro::test
