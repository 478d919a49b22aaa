// The window as real widgets (offscreen), driven through its controls; the engine runs on a
// simulated line in virtual time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string_view>

#include "AppTestSupport.h"
#include "app/widgets/MainWindow.h"
#include "frames/widgets/WidgetKit.h"
#include "link/LinkErrors.h"

namespace kalvoro::test {
namespace {

// Puts the real window on top of the form of the fixture. Showing it in the constructor also
// triggers the restore that belongs to the first show, so every test starts with that done. As a
// member of the derived class the window is destroyed before the form it works on, which lives in
// the base.
class Window : public FormFixture {
 protected:
  Window() { window.show(); }

  template <typename W = QWidget>
  W* Control(const char* name) {
    // Finds a control by its object name at any depth. A control of another type than W gives null
    // too. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value, so the caller still receives the null.
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Runs the engine until a box is due, then lets the window show it.
  QMessageBox* AwaitBox() {
    RunUntilIdle();
    QApplication::processEvents();
    return window.MessageBox();
  }

  // Tells whether the window reports this control as changed from its designed place or size to
  // fit its caption.
  bool Grew(const std::string& name) const {
    const std::vector<std::string> grown = window.Grown();
    return std::find(grown.begin(), grown.end(), name) != grown.end();
  }

  MainWindow window{form};
};

// The widths of the captions, and with them the layout tests below, depend on the font that is
// really in use.
TEST(WindowFont, IsInstalledAndHasTheAccents) {
  ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "no font at all: captions would be boxes";
  // QFontInfo describes the font that was found, not the one asked for, so a silent substitution
  // shows up here.
  const QFontInfo info(WindowFont());
  EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans")) << "install fonts-dejavu-core";
  const QFontMetrics metrics(WindowFont());
  // The long ő and ű and the dash lie outside Latin-1, so a font that covers only Western European
  // letters fails here.
  for (const char32_t c : std::u32string_view(U"áéíóöőúüűÁÉÍÓÖŐÚÜŰ–")) {
    EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<uint32_t>(c);
  }
}

TEST_F(Window, HasItsDesignedFrame) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kalvoro"));
  EXPECT_EQ(window.size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "cannot be resized";
  // The frame, title bar included, is placed on the screen's free area.
  const QRect area = window.screen()->availableGeometry();
  const QRect frame = window.frameGeometry();
  // The expected corner comes from the same Placement function the form tests check with fixed
  // numbers; here it only matters that the window uses it with the size of its frame.
  const ScreenRect place = TfMainForm::Placement({area.x(), area.y(), area.width(), area.height()},
                                                 frame.width(), frame.height());
  EXPECT_EQ(frame.topLeft(), QPoint(place.left, place.top));
  EXPECT_TRUE(area.contains(window.frameGeometry()))
      << "on a screen of " << area.width() << "x" << area.height();
  EXPECT_FALSE(window.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
}

// A null caption skips the comparison of the text, an empty rectangle that of the place. Places
// are relative to the parent of the control, as pos() gives them, not to the window.
TEST_F(Window, ControlsHaveTheirCaptionsAndPlaces) {
  const struct {
    const char* name;
    const char* caption;
    QRect place;
  } controls[] = {
      {"Panel1", nullptr, {0, 0, 389, 273}},
      {"KRTCommsCfgFrame", nullptr, {11, 64, 366, 177}},
      {"rgKRTMode", "A KRT protokoll típusa", {16, 16, 357, 41}},
      {"rgKRTMode_0", "KRT", {}},
      {"rgKRTMode_1", "KRTW", {}},
      {"chbBroadcast", "Többesküldés a hálózaton lévő összes készüléknek", {15, 240, 273, 17}},
      {"buttSetTime", "A pontos idő beállítása", {260, 332, 123, 25}},
      {"edTime", nullptr, {8, 304, 246, 21}},
      {"edTimeLabel", "A készülék által mutatott idő:", {}},
      {"buttGetTime", "Az idő leolvasása", {260, 302, 123, 25}},
      {"buttExit", "Kilépés", {260, 362, 123, 25}},
  };
  for (const auto& c : controls) {
    QWidget* w = Control(c.name);
    if (w == nullptr) continue;
    if (c.caption != nullptr) {
      QString text;
      // The three classes do not derive from one another, so at most one of the casts succeeds.
      // Push buttons, radio buttons and check boxes all take the first.
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      EXPECT_EQ(text, QString::fromUtf8(c.caption)) << c.name;
    }
    if (c.place.isNull()) continue;
    EXPECT_EQ(w->pos(), c.place.topLeft()) << c.name;
    EXPECT_EQ(w->height(), c.place.height()) << c.name;
    // How far a control grows depends on the font, so a grown one must only be wider than
    // designed. The others must have exactly the designed width, which also catches growth that
    // Grown() does not report.
    if (Grew(c.name)) {
      EXPECT_GT(w->width(), c.place.width()) << c.name;
    } else {
      EXPECT_EQ(w->width(), c.place.width()) << c.name;
    }
  }
  EXPECT_LT(Control("edTimeLabel")->geometry().bottom(), Control("edTime")->y());
  EXPECT_TRUE(Control<QCheckBox>("chbBroadcast")->layoutDirection() == Qt::RightToLeft)
      << "the caption stands left of the box";
  // Printed and not checked, so that the log shows how far the layout departs from the design on
  // this machine.
  std::cout << "[ grown    ] controls that grew or moved for their caption:";
  for (const std::string& name : window.Grown()) {
    const QRect g = Control(name.c_str())->geometry();
    std::cout << ' ' << name << " (" << g.x() << ',' << g.y() << ' ' << g.width() << 'x'
              << g.height() << ')';
  }
  std::cout << '\n';
}

TEST_F(Window, NoCaptionIsCutAndEverythingIsInside) {
  for (QWidget* w : window.findChildren<QWidget*>()) {
    const std::string name = w->objectName().toStdString();
    // Leaves out unnamed widgets, the inner parts Qt creates under names with "qt_", and whatever
    // is hidden inside the window, such as a page that is not selected.
    if (name.empty() || name.starts_with("qt_") || !w->isVisibleTo(&window)) continue;
    EXPECT_LE(CaptionWidth(*w), w->width()) << name;
    // Nested controls have positions relative to their parents, so each rectangle is moved into
    // the coordinates of the window before the comparison.
    const QRect onWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
    EXPECT_TRUE(window.rect().contains(onWindow)) << name;
  }
}

// The focus chain is a ring through all widgets, also those that Tab never stops at. The walk
// starts behind the window, keeps only the names in the list, and ends when it is back at the
// window.
TEST_F(Window, TabsThroughTheControlsInOrder) {
  const std::vector<std::string> expected = {
      "rgConnType_0", "rgConnType_1", "cboxSorosPort", "cboxBaudrate", "edIPAddress",
      "buttAddIP",    "buttRemoveIP", "edKRTAddress",  "rgKRTMode_0",  "rgKRTMode_1",
      "chbBroadcast", "buttSetTime",  "edTime",        "buttGetTime",  "buttExit"};
  std::vector<std::string> chain;
  QWidget* w = &window;
  do {
    w = w->nextInFocusChain();
    const std::string name = w->objectName().toStdString();
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) chain.push_back(name);
  } while (w != &window);
  EXPECT_EQ(chain, expected);
}

TEST_F(Window, BroadcastShowsItsBoxAfterTheEngineHasWritten) {
  Control<QCheckBox>("chbBroadcast")->click();
  EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), 255);
  EXPECT_EQ(Control<QSpinBox>("edKRTAddress")->value(), 255);
  EXPECT_FALSE(Control("edTime")->isEnabled());
  EXPECT_FALSE(Control("buttGetTime")->isEnabled());

  Control<QPushButton>("buttSetTime")->click();
  // Input is blocked from the click on, not only when the box appears.
  EXPECT_FALSE(window.isEnabled());
  QMessageBox* box = AwaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Kalvoro"));
  EXPECT_EQ(box->text(), QString::fromUtf8(TfMainForm::kSetDone));
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_FALSE(window.isEnabled()) << "the window waits for the box";
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].to, 255u);
  EXPECT_EQ(device.frames[0].info, nem_kerek_nyugtat);

  box->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_EQ(window.MessageBox(), nullptr);
  EXPECT_TRUE(window.isEnabled());
  // Unticking sets address 1, although the field held 2 before the box was ticked.
  Control<QCheckBox>("chbBroadcast")->click();
  EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), 1);
  EXPECT_TRUE(Control("buttGetTime")->isEnabled());
}

TEST_F(Window, StaysDisabledFromTheCallbackUntilTheBoxIsClosed) {
  device.Silent = true;
  Control<QPushButton>("buttGetTime")->click();
  RunUntilIdle();  // the engine has called back; the box waits in the event queue
  ASSERT_EQ(window.MessageBox(), nullptr);
  EXPECT_FALSE(window.isEnabled());
  // Counted after the retries of the first command have run out, so that any further frame must
  // come from the key press.
  const size_t sent = device.frames.size();
  // A second press waiting in the keyboard buffer reaches the window before the box.
  QTest::keyClick(Control("buttGetTime"), Qt::Key_Space);
  // Gives a second command, had one been started, the time to send its frames; without this the
  // count could not show it.
  RunUntilIdle();
  EXPECT_EQ(device.frames.size(), sent) << "a second command was started";

  QApplication::processEvents();
  QMessageBox* box = window.MessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(window.isEnabled());
  box->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(window.isEnabled());
}

TEST_F(Window, AnAddressTypedAs255Broadcasts) {
  auto* address = Control<QSpinBox>("edKRTAddress");
  // The typed digits have to replace the 2 that is in the field; without the selection they would
  // be added to it.
  address->selectAll();
  QTest::keyClicks(address, QStringLiteral("255"));
  Control<QPushButton>("buttSetTime")->click();
  QMessageBox* box = AwaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QString::fromUtf8(TfMainForm::kSetDone));
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].to, 255u);
  EXPECT_EQ(device.frames[0].info, nem_kerek_nyugtat);
  // Typing 255 broadcasts without ticking the box: the address field acts on the command, but not
  // back on the box.
  EXPECT_FALSE(Control<QCheckBox>("chbBroadcast")->isChecked());
  box->button(QMessageBox::Ok)->click();
}

TEST_F(Window, AFourByteAnswerShowsDayZero) {
  device.Answer = [](const std::string&) { return "ARTGC" + ClockBytes().substr(0, 4); };
  // An old text makes sure that the date checked below was written by this answer.
  Control<QLineEdit>("edTime")->setText(QStringLiteral("old"));
  Control<QPushButton>("buttGetTime")->click();
  EXPECT_FALSE(window.isEnabled());
  RunUntilIdle();
  EXPECT_EQ(Control<QLineEdit>("edTime")->text(), QStringLiteral("1899-12-30 00:00:00"));
  EXPECT_TRUE(window.isEnabled());
  // A box would wait in the event queue, so the queue has to run before its absence means
  // anything.
  QApplication::processEvents();
  EXPECT_EQ(window.MessageBox(), nullptr);
}

TEST_F(Window, AFailureIsABoxWithTheLinkErrorText) {
  device.Silent = true;
  Control<QPushButton>("buttGetTime")->click();
  QMessageBox* box = AwaitBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), TfMainForm::kReadFailed + LinkErrorText(5));
  box->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(window.isEnabled());
}

// A close request is refused while a command runs. Once the box is confirmed, the exit button
// closes the window, and only this close writes the settings file.
TEST_F(Window, ClosesOnlyWhenIdleAndSavesThen) {
  Control<QPushButton>("buttSetTime")->click();
  window.close();
  EXPECT_TRUE(window.isVisible()) << "busy: the close is not granted";
  QMessageBox* box = AwaitBox();
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  Control<QPushButton>("buttExit")->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
}

// Builds its own form and window, because the fixture shows its window at once and the state
// before the first show could not be seen. The file must exist before show(), which is when it is
// read.
TEST(WindowRestore, ShowsTheSavedSettingsWhenFirstShown) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("Kalvoro.ini")).toStdString();
  std::ofstream(path) << "[fMainForm]\nrgKRTMode_ItemIndex=1\nchbBroadcast_Checked=TRUE\n"
                         "KRTCommsCfgFrame_ConnType=ConnTypeTCPIP\nKRTCommsCfgFrame_IP=10.0.0.5\n"
                         "KRTCommsCfgFrame_TCPPort=4001\nKRTCommsCfgFrame_KRTAddress=7\n";
  SimPlatform sim;
  TfMainForm form(sim, SettingsLocation::At(path), false);
  MainWindow window(form);
  EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), 2) << "not before the first show";
  window.show();
  EXPECT_TRUE(window.findChild<QRadioButton*>(QStringLiteral("rgKRTMode_1"))->isChecked());
  EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("chbBroadcast"))->isChecked());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("buttGetTime"))->isEnabled());
  // The ticked box alone would give 255; the stored address is applied after it and stays.
  EXPECT_EQ(window.findChild<QSpinBox*>(QStringLiteral("edKRTAddress"))->value(), 7);
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("edIPAddress"))->currentText(),
            QStringLiteral("10.0.0.5:4001"));
  EXPECT_TRUE(window.findChild<QRadioButton*>(QStringLiteral("rgConnType_1"))->isChecked());
}

}  // namespace
}  // namespace kalvoro::test
