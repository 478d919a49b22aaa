/*
 * Drives the real Qt widgets of the settings frame and checks that view and frame stay in step
 * both ways. Clicks and keystrokes on the controls must arrive in the TCfgFrame, and setter calls
 * on the frame must show up in the controls. The remaining tests cover captions, enabling and the
 * geometry after a resize. Controls are looked up by object name, so renaming one in the view
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include "frames/CfgFrame.h"
#include "frames/widgets/CfgFrameWidget.h"
#include "frames/widgets/WidgetKit.h"

namespace kalvoro {
namespace {

// The view is built on a reference to the frame, so the frame is declared first: it is constructed
// before the view and destroyed after it.
class CfgFrameWidgetTest : public ::testing::Test {
 protected:
  template <typename W = QWidget>
  W* Control(const char* name) {
    // The lookup matches both the object name and the type W, so a control that changed its widget
    // class is reported as missing too.
    W* w = view.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  TCfgFrame frame{"KRTCommsCfgFrame"};
  CfgFrameWidget view{frame};
};

TEST_F(CfgFrameWidgetTest, ShowsCaptionsAndItems) {
  EXPECT_EQ(Control<QGroupBox>("rgConnType")->title(), QString::fromUtf8("A kapcsolat típusa"));
  EXPECT_EQ(Control<QRadioButton>("rgConnType_1")->text(),
            QString::fromUtf8("TCP/IP (internet vagy ethernet hálózat)"));
  EXPECT_EQ(Control<QLabel>("Label1")->text(), QString::fromUtf8("A használt soros port:"));
  EXPECT_EQ(Control<QLabel>("Label3")->text(),
            QString::fromUtf8("Az IP-cím és a TCP-port (kettősponttal elválasztva):"));
  EXPECT_EQ(Control<QPushButton>("buttRemoveIP")->text(), QString::fromUtf8("–"));
  EXPECT_EQ(Control<QLabel>("Label4")->text(), QString::fromUtf8("A készülék KRT-címe:"));
  // Row 2 is the third port, padded to the same width as two-digit numbers.
  EXPECT_EQ(Control<QComboBox>("cboxSorosPort")->itemText(2), QStringLiteral("COM  3"));
  EXPECT_EQ(Control<QComboBox>("cboxBaudrate")->count(), 11);
  EXPECT_EQ(Control<QComboBox>("cboxSorosPort")->currentIndex(), -1);
  EXPECT_EQ(Control<QComboBox>("edIPAddress")->currentText(), QStringLiteral("localhost:1001"));
  EXPECT_EQ(Control<QSpinBox>("edKRTAddress")->value(), 1);
  EXPECT_EQ(Control<QSpinBox>("edKRTAddress")->palette().color(QPalette::Base),
            QColor(234, 191, 191));
}

TEST_F(CfgFrameWidgetTest, HandsTheOperatorsChangesToTheFrame) {
  Control<QRadioButton>("rgConnType_1")->click();
  EXPECT_EQ(frame.ConnType(), ConnTypeTCPIP);
  EXPECT_EQ(Control<QStackedWidget>("pcConnType")->currentWidget()->objectName(),
            QStringLiteral("tsTCPIP"));

  QLineEdit* hostPort = Control<QComboBox>("edIPAddress")->lineEdit();
  // Typing goes in after whatever the field holds, so the default "localhost:1001" has to be
  // cleared first.
  hostPort->clear();
  QTest::keyClicks(hostPort, QStringLiteral("10.0.0.5:4001"));
  EXPECT_EQ(frame.IP(), "10.0.0.5");
  EXPECT_EQ(frame.TCPPort(), 4001);
  Control<QPushButton>("buttAddIP")->click();
  EXPECT_EQ(frame.IPList(), std::vector<std::string>{"10.0.0.5:4001"});
  EXPECT_EQ(Control<QComboBox>("edIPAddress")->count(), 1);

  auto* list = Control<QComboBox>("edIPAddress");
  frame.SetIPList({"a:1", "b:2"});
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  // The row that the key press lands on is not fixed here; the test compares the frame with the
  // combo box instead. The check for 0 or more rules out that both agree merely because nothing is
  // selected.
  EXPECT_EQ(frame.IPText(), list->currentText().toStdString());
  EXPECT_EQ(frame.IPItemIndex(), list->currentIndex());
  EXPECT_GE(frame.IPItemIndex(), 0);

  auto* address = Control<QSpinBox>("edKRTAddress");
  // The field starts at 1. Without selecting it, the typed digits would join the old one instead
  // of replacing it.
  address->selectAll();
  QTest::keyClicks(address, QStringLiteral("255"));
  EXPECT_EQ(frame.KRTAddress(), 255);

  auto* baud = Control<QComboBox>("cboxBaudrate");
  baud->setFocus();
  QTest::keyClick(baud, Qt::Key_End);
  EXPECT_EQ(frame.Baudrate(), 115200);
  // Baudrate() also gives 115200 when nothing is selected, so the index is what proves that the
  // key press reached the frame.
  EXPECT_EQ(frame.BaudrateIndex(), 10);
}

TEST_F(CfgFrameWidgetTest, FollowsTheFrame) {
  frame.SetComPort(3);
  frame.SetKRTAddress(42);
  frame.SetIPList({"b:2", "a:1"});
  frame.SetKRTAddrVisible(false);
  EXPECT_EQ(Control<QComboBox>("cboxSorosPort")->currentText(), QStringLiteral("COM  3"));
  EXPECT_EQ(Control<QComboBox>("edIPAddress")->itemText(0), QStringLiteral("a:1"));
  // The 42 set above is gone, because hiding the address panel sets the address to 1 and the spin
  // box follows.
  EXPECT_EQ(Control<QSpinBox>("edKRTAddress")->value(), 1);
  // The view is never shown in this test, so isVisible() would be false in any case. isHidden()
  // tells whether the panel itself was hidden.
  EXPECT_TRUE(Control("KRTAddrPanel")->isHidden());
}

// In Qt a disabled parent disables its children. The labels can stay enabled only if the inputs
// are switched off one by one and not through the view or a page around them.
TEST_F(CfgFrameWidgetTest, DisablingLeavesTheLabelsAlone) {
  frame.SetEnabled(false);
  for (const char* input : {"rgConnType", "rgConnType_0", "cboxSorosPort", "cboxBaudrate",
                            "edIPAddress", "buttAddIP", "buttRemoveIP", "edKRTAddress"}) {
    EXPECT_FALSE(Control(input)->isEnabled()) << input;
  }
  for (const char* label : {"Label1", "Label2", "Label3", "Label4"}) {
    EXPECT_TRUE(Control(label)->isEnabled()) << label;
  }
  frame.SetEnabled(true);
  EXPECT_TRUE(Control("edKRTAddress")->isEnabled());
}

TEST_F(CfgFrameWidgetTest, RightHandControlsFollowTheRightEdge) {
  view.resize(366, 177);
  view.show();
  // The extra width beyond the design size. Controls tied to the right edge move by this amount,
  // while edIPAddress keeps its left edge free to stay put and grows by it.
  const int wider = 366 - CfgFrameWidget::kDesignWidth;
  EXPECT_EQ(Control("cboxSorosPort")->x(), 115 + wider);
  EXPECT_EQ(Control("buttRemoveIP")->x(), 207 + wider);
  EXPECT_EQ(Control("edIPAddress")->width(), 184 + wider);
  EXPECT_EQ(Control("edKRTAddress")->x(), 120 + wider);
  // 177 - 5 - 143 leaves 29 pixels, so the panel's height follows from the height of the view.
  EXPECT_EQ(Control("KRTAddrPanel")->height(), 177 - 5 - 143);
  // Nothing runs past its page or under its neighbour.
  auto* page = Control("tsSoros");
  EXPECT_LE(Control("cboxSorosPort")->geometry().right(), page->width());
  EXPECT_LT(Control("Label1")->geometry().right(), Control("cboxSorosPort")->x());
  EXPECT_LT(Control("Label2")->geometry().right(), Control("cboxBaudrate")->x());
  EXPECT_LT(Control("Label4")->geometry().right(), Control("edKRTAddress")->x());
  for (QWidget* w : view.findChildren<QWidget*>()) {
    // Skips unnamed widgets and the helpers that Qt creates inside its own controls, whose names
    // start with "qt_".
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
      EXPECT_LE(CaptionWidth(*w), w->width()) << w->objectName().toStdString();
    }
  }
  auto* wrapped = Control<QLabel>("Label3");
  // A wrapped caption needs more lines the narrower it gets, so its height is checked at the width
  // it actually has.
  EXPECT_LE(wrapped->heightForWidth(wrapped->width()), wrapped->height());
}

}  // namespace
}  // namespace kalvoro
