/*
 * Shows a TfMainForm in Qt widgets and forwards the operator's clicks to it. A click calls a
 * setter or handler of the form, the form answers through OnChange, and Refresh copies its whole
 * state back into the widgets, so the widgets hold no state of their own that counts. Messages
 * wait in the form's queue and appear one box at a time. The first show restores the settings, and
 * an accepted close saves them.
 */
#include "app/widgets/MainWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>

#include "app/MainForm.h"
#include "frames/widgets/CfgFrameWidget.h"
#include "frames/widgets/WidgetKit.h"

namespace kalvoro {

namespace {

// The context the window's captions are marked with (MainForm.h).
constexpr char kContext[] = "MainWindow";
constexpr int kRadioLeft = 8;
constexpr int kRadioTop = 18;
constexpr int kRadioHeight = 17;
constexpr int kLabelSpacing = 3;

}  // namespace

// CustomizeWindowHint drops the default title bar set; the flags after it bring back the title,
// the system menu and the close button, so there is no minimize or maximize button.
MainWindow::MainWindow(TfMainForm& form)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FForm(form) {
  setObjectName(QStringLiteral("fMainForm"));
  setWindowTitle(Utf8(TfMainForm::kCaption));
  // The order matters: Place and Connect use the widgets that Build creates, and PlaceOnScreen
  // needs the size that Place has fixed.
  Build();
  Place();
  Connect();
  Refresh();
  PlaceOnScreen();
}

MainWindow::~MainWindow() {
  // The form outlives the window, and these callbacks capture this; a change reported later would
  // otherwise reach a destroyed window.
  FForm.OnChange = nullptr;
  FForm.OnMessage = nullptr;
  FForm.OnClose = nullptr;
  // The box has no parent that would delete it. With no box open the pointer is null, and the
  // delete does nothing.
  delete FBox;
}

void MainWindow::Build() {
  // Created in tab order: the settings panel (the frame, the protocol, the broadcast box), then
  // the buttons and the time field.
  Panel1 = Make<QFrame>(this, "Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  KRTCommsCfgFrame = new CfgFrameWidget(FForm.KRTCommsCfgFrame(), Panel1);

  rgKRTMode = Make<QGroupBox>(Panel1, "rgKRTMode", Caption(kContext, TfMainForm::kKRTModeCaption));
  FKRTModeButtons = new QButtonGroup(this);
  for (const char* item : {TfMainForm::kKRTItem, TfMainForm::kKRTWItem}) {
    // The number of buttons so far serves as the id: 0 for KRT and 1 for KRTW, the same numbering
    // as KRTModeItemIndex.
    const int index = static_cast<int>(FKRTModeButtons->buttons().size());
    auto* radio = new QRadioButton(Utf8(item), rgKRTMode);
    radio->setObjectName(QStringLiteral("rgKRTMode_%1").arg(index));
    FKRTModeButtons->addButton(radio, index);
  }
  chbBroadcast =
      Make<QCheckBox>(Panel1, "chbBroadcast", Caption(kContext, TfMainForm::kBroadcastCaption));
  chbBroadcast->setLayoutDirection(Qt::RightToLeft);  // the caption left of the box

  buttSetTime =
      Make<QPushButton>(this, "buttSetTime", Caption(kContext, TfMainForm::kSetTimeCaption));
  edTime = Make<QLineEdit>(this, "edTime");
  QPalette palette = edTime->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edTime->setPalette(palette);
  edTimeLabel = Make<QLabel>(this, "edTimeLabel", Caption(kContext, TfMainForm::kTimeLabel));
  edTimeLabel->setBuddy(edTime);
  buttGetTime =
      Make<QPushButton>(this, "buttGetTime", Caption(kContext, TfMainForm::kGetTimeCaption));
  buttExit = Make<QPushButton>(this, "buttExit", Caption(kContext, TfMainForm::kExitCaption));

  QWidget* chain[] = {FKRTModeButtons->button(0),
                      FKRTModeButtons->button(1),
                      chbBroadcast,
                      buttSetTime,
                      edTime,
                      buttGetTime,
                      buttExit};
  // The last field of the frame is found by its object name, so a change of that name in the
  // frame's widget has to be made here too.
  setTabOrder(KRTCommsCfgFrame->findChild<QWidget*>(QStringLiteral("edKRTAddress")), chain[0]);
  for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void MainWindow::Place() {
  Panel1->setGeometry(0, 0, kClientWidth, 273);
  KRTCommsCfgFrame->setGeometry(11, 64, 366, 177);
  rgKRTMode->setGeometry(16, 16, 357, 41);
  // (357 - 16) / 2 gives 170, so the buttons stand at x = 8 and x = 178.
  const int column = (rgKRTMode->width() - 2 * kRadioLeft) / 2;
  for (QAbstractButton* radio : FKRTModeButtons->buttons()) {
    radio->setGeometry(kRadioLeft + FKRTModeButtons->id(radio) * column, kRadioTop, column,
                       kRadioHeight);
  }
  chbBroadcast->setGeometry(15, 240, 273, 17);
  buttSetTime->setGeometry(260, 332, 123, 25);
  edTime->setGeometry(8, 304, 246, 21);
  // Sized first, because the next line needs the label's height: one 13 pixels high lands at 304 -
  // 3 - 13 = 288, just above the field.
  edTimeLabel->adjustSize();
  edTimeLabel->move(8, edTime->y() - kLabelSpacing - edTimeLabel->height());
  buttGetTime->setGeometry(260, 302, 123, 25);
  buttExit->setGeometry(260, 362, 123, 25);

  // Runs after the designed geometry is set and before childrenRect, which measures the result.
  for (QWidget* control : std::initializer_list<QWidget*>{rgKRTMode, FKRTModeButtons->button(0),
                                                          FKRTModeButtons->button(1), chbBroadcast,
                                                          buttSetTime, buttGetTime, buttExit}) {
    GrowToCaption(*control, FGrown);
  }
  // The client area holds every control, also one that grew.
  const QRect used = childrenRect();
  // QRect::right() is left + width - 1, so the exit button at 260 with width 123 ends at 382 and
  // needs a client width of 383.
  setFixedSize(std::max(kClientWidth, used.right() + 1),
               std::max(kClientHeight, used.bottom() + 1));
}

void MainWindow::PlaceOnScreen() {
  const QPoint designed(TfMainForm::kLeft, TfMainForm::kTop);
  QScreen* screen = QGuiApplication::screenAt(designed);
  // The designed point may lie on no screen, such as on a small one; the primary screen's area is
  // used then.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return move(designed);
  const QRect area = screen->availableGeometry();
  // The frame with its title bar must fit; before the first show it is the client area alone.
  const QSize size = frameGeometry().size();
  const ScreenRect place = TfMainForm::Placement({area.x(), area.y(), area.width(), area.height()},
                                                 size.width(), size.height());
  move(place.left, place.top);
}

void MainWindow::Connect() {
  // idClicked and clicked come from the operator's clicks and not from setChecked, so the updates
  // in Refresh do not return to the form as new clicks.
  connect(FKRTModeButtons, &QButtonGroup::idClicked, this,
          [this](int id) { FForm.SetKRTModeItemIndex(id); });
  connect(chbBroadcast, &QCheckBox::clicked, this,
          [this](bool checked) { FForm.SetBroadcastChecked(checked); });
  connect(buttGetTime, &QPushButton::clicked, this, [this] { FForm.buttGetTimeClick(); });
  connect(buttSetTime, &QPushButton::clicked, this, [this] { FForm.buttSetTimeClick(); });
  connect(buttExit, &QPushButton::clicked, this, [this] { FForm.buttExitClick(); });
  FForm.OnChange = [this] { Refresh(); };
  // The box comes after the engine's callback has returned, not inside it.
  FForm.OnMessage = [this] {
    // With this as the context object, a call still waiting in the event queue is dropped when the
    // window is destroyed.
    QMetaObject::invokeMethod(
        this, [this] { ShowNextMessage(); }, Qt::QueuedConnection);
  };
  // close() goes through closeEvent, so the exit button meets the same check and the same save as
  // the title bar's button.
  FForm.OnClose = [this] { close(); };
}

std::vector<std::string> MainWindow::Grown() const {
  std::vector<std::string> grown = KRTCommsCfgFrame->Grown();
  grown.insert(grown.end(), FGrown.begin(), FGrown.end());
  return grown;
}

void MainWindow::Refresh() {
  {
    const QSignalBlocker block(FKRTModeButtons);
    // Unchecking the last checked button of an exclusive group needs the group non-exclusive.
    FKRTModeButtons->setExclusive(false);
    for (QAbstractButton* radio : FKRTModeButtons->buttons()) {
      // At index -1 no id matches, and both buttons end up unchecked.
      radio->setChecked(FKRTModeButtons->id(radio) == FForm.KRTModeItemIndex());
    }
    FKRTModeButtons->setExclusive(true);
  }
  chbBroadcast->setChecked(FForm.BroadcastChecked());
  edTime->setText(Utf8(FForm.TimeText()));
  edTime->setEnabled(FForm.ReadControlsEnabled());
  buttGetTime->setEnabled(FForm.ReadControlsEnabled());
  // Covers the whole window while a command runs or a message waits; the two lines above keep only
  // the reading controls off during broadcast.
  setEnabled(FForm.Enabled());
}

void MainWindow::ShowNextMessage() {
  // Several messages may each have queued a call. While a box is open the extra calls end here,
  // and the handler below goes on to the next message.
  if (FBox != nullptr || FForm.Messages().empty()) return;
  // Not a child of the window: a disabled window disables its children, and the box must take
  // its OK while the window waits for it.
  FBox = new QMessageBox(QMessageBox::NoIcon, Utf8(TfMainForm::kCaption),
                         Utf8(FForm.Messages().front()), QMessageBox::Ok);
  FBox->setObjectName(QStringLiteral("MessageBox"));
  FBox->setWindowModality(Qt::ApplicationModal);
  // The box deletes itself on closing, so the handler only forgets the pointer.
  FBox->setAttribute(Qt::WA_DeleteOnClose);
  connect(FBox, &QMessageBox::finished, this, [this] {
    // Cleared first, or the ShowNextMessage below would stop at its own check. The message stays
    // at the front of the queue until MessageClosed, which keeps the window disabled for as long
    // as its box is open.
    FBox = nullptr;
    FForm.MessageClosed();
    ShowNextMessage();
  });
  // The box needs its final size before its centre can be laid on the window's centre.
  FBox->adjustSize();
  FBox->move(geometry().center() - FBox->rect().center());
  FBox->show();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can come again, for example after the window was hidden; placing and restoring
  // belong to the first one.
  if (FShown) return;
  FShown = true;
  PlaceOnScreen();  // the frame's size is known now
  FForm.FormShow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A window waiting for the engine or for a box to be closed takes no input, closing included.
  if (!FForm.Enabled()) return event->ignore();
  // A save that fails is reported through OnProblem, and the window closes all the same.
  FForm.FormClose();
  event->accept();
}

}  // namespace kalvoro
