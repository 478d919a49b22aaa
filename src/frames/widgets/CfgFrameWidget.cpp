/*
 * Shows a TCfgFrame as Qt widgets and keeps no settings of its own. User input goes through the
 * handlers of Connect into the frame, and the frame's OnChange callback runs Refresh, which copies
 * the frame's state back into the widgets. Refresh blocks the signals that its own changes would
 * raise, so the two directions do not feed each other. Place lays everything out by fixed design
 * coordinates, shifted or stretched by the extra width, and notes in FGrown which widgets needed
 * more room than the design gives.
 */
#include "frames/widgets/CfgFrameWidget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <climits>

#include "frames/CfgFrame.h"
#include "frames/widgets/WidgetKit.h"

namespace kalvoro {

namespace {

// The context the frame's captions are marked with (CfgFrame.h).
constexpr char kContext[] = "CfgFrame";
constexpr int kPanelBorder = 5;
constexpr int kPageInset = 4;
constexpr int kRadioLeft = 8;
constexpr int kRadioTop = 18;
constexpr int kRadioStep = 18;
constexpr int kRadioHeight = 17;
constexpr int kLabelGap = 4;
const QColor kAddressColour(234, 191, 191);

// Items keep their order, because the list index is what Connect hands to the frame and what
// Refresh sets from it.
QComboBox* MakeList(QWidget* parent, const char* name, const std::vector<std::string>& items) {
  auto* list = Make<QComboBox>(parent, name);
  for (const std::string& item : items) list->addItem(Utf8(item));
  return list;
}

}  // namespace

// Build comes first, since the other steps use its widgets. OnChange is set last, so the frame
// cannot call Refresh on a half-built widget. The frame is held by reference and has to outlive
// this widget.
CfgFrameWidget::CfgFrameWidget(TCfgFrame& frame, QWidget* parent) : QWidget(parent), FFrame(frame) {
  setObjectName(Utf8(frame.Name()));
  Build();
  Connect();
  resize(kDesignWidth, kDesignHeight);
  // A hidden widget gets its resize event only when it is shown, so the first layout is made here
  // directly.
  Place();
  Refresh();
  FFrame.OnChange = [this] { Refresh(); };
}

CfgFrameWidget::~CfgFrameWidget() {
  // The callback captures this and would otherwise be left pointing at a destroyed widget.
  FFrame.OnChange = nullptr;
}

void CfgFrameWidget::Build() {
  Panel1 = Make<QFrame>(this, "Panel1");
  rgConnType =
      Make<QGroupBox>(Panel1, "rgConnType", Caption(kContext, TCfgFrame::kConnTypeCaption));
  FConnTypeButtons = new QButtonGroup(this);
  for (const char* item : {TCfgFrame::kSerialItem, TCfgFrame::kTCPIPItem}) {
    auto* radio = new QRadioButton(Caption(kContext, item), rgConnType);
    radio->setObjectName(QStringLiteral("rgConnType_%1").arg(FConnTypeButtons->buttons().size()));
    // The count before adding serves as the id: serial gets 0 and TCP/IP gets 1. Connect casts
    // this id to TConnType and Place uses it as the row number, so the order of the items matters.
    FConnTypeButtons->addButton(radio, static_cast<int>(FConnTypeButtons->buttons().size()));
  }

  pcConnType = Make<QStackedWidget>(Panel1, "pcConnType");
  pcConnType->setFrameShape(QFrame::StyledPanel);
  // The frame's own border counts towards the inset: with a border of 1 the margin is 3, which
  // keeps the pages 4 from the outer edge.
  const int margin = kPageInset - pcConnType->frameWidth();
  pcConnType->setContentsMargins(margin, margin, margin, margin);
  tsSoros = Make<QWidget>(pcConnType, "tsSoros");
  tsTCPIP = Make<QWidget>(pcConnType, "tsTCPIP");
  pcConnType->addWidget(tsSoros);
  pcConnType->addWidget(tsTCPIP);

  Label1 = Make<QLabel>(tsSoros, "Label1", Caption(kContext, TCfgFrame::kSorosPortLabel));
  cboxSorosPort = MakeList(tsSoros, "cboxSorosPort", TCfgFrame::SorosPortItems());
  Label2 = Make<QLabel>(tsSoros, "Label2", Caption(kContext, TCfgFrame::kBaudrateLabel));
  cboxBaudrate = MakeList(tsSoros, "cboxBaudrate", TCfgFrame::BaudrateItems());

  Label3 = Make<QLabel>(tsTCPIP, "Label3", Caption(kContext, TCfgFrame::kIPAddressLabel));
  // With word wrap on, the height depends on the width, which Place asks for through
  // heightForWidth.
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  edIPAddress = Make<QComboBox>(tsTCPIP, "edIPAddress");
  edIPAddress->setEditable(true);
  // Enter must not add the typed text to the list by itself; the list shown is the frame's IPList.
  // Without a completer, typed text is not extended to a matching entry.
  edIPAddress->setInsertPolicy(QComboBox::NoInsert);
  edIPAddress->setCompleter(nullptr);
  buttAddIP = Make<QPushButton>(tsTCPIP, "buttAddIP", Utf8(TCfgFrame::kAddIPCaption));
  buttRemoveIP = Make<QPushButton>(tsTCPIP, "buttRemoveIP", Utf8(TCfgFrame::kRemoveIPCaption));

  KRTAddrPanel = Make<QFrame>(Panel1, "KRTAddrPanel");
  Label4 = Make<QLabel>(KRTAddrPanel, "Label4", Caption(kContext, TCfgFrame::kKRTAddressLabel));
  edKRTAddress = Make<QSpinBox>(KRTAddrPanel, "edKRTAddress");
  // A spin box starts with the range 0 to 99 and would clamp addresses outside it.
  edKRTAddress->setRange(INT_MIN, INT_MAX);
  QPalette palette = edKRTAddress->palette();
  palette.setColor(QPalette::Base, kAddressColour);
  edKRTAddress->setPalette(palette);

  // Tab order: connection type, the page's controls, the address.
  setTabOrder(FConnTypeButtons->button(0), FConnTypeButtons->button(1));
  // Each call puts its second widget after its first, so the chain is built from front to back. It
  // runs through both pages; tabbing passes over the controls of the hidden one.
  setTabOrder(FConnTypeButtons->button(1), cboxSorosPort);
  setTabOrder(cboxSorosPort, cboxBaudrate);
  setTabOrder(cboxBaudrate, edIPAddress);
  setTabOrder(edIPAddress, buttAddIP);
  setTabOrder(buttAddIP, buttRemoveIP);
  setTabOrder(buttRemoveIP, edKRTAddress);
}

void CfgFrameWidget::Connect() {
  connect(FConnTypeButtons, &QButtonGroup::idClicked, this,
          [this](int id) { FFrame.SetConnType(static_cast<TConnType>(id)); });
  // The activated signal comes only from a user's choice, not from setCurrentIndex, so Refresh
  // needs no blocker for the two serial lists.
  connect(cboxSorosPort, &QComboBox::activated, this,
          [this](int index) { FFrame.SelectSorosPort(index); });
  connect(cboxBaudrate, &QComboBox::activated, this,
          [this](int index) { FFrame.SelectBaudrate(index); });
  connect(edIPAddress, &QComboBox::editTextChanged, this,
          [this](const QString& text) { FFrame.SetIPText(text.toStdString()); });
  connect(edIPAddress, &QComboBox::activated, this,
          [this](int index) { FFrame.SelectIPItem(index); });
  connect(buttAddIP, &QPushButton::clicked, this, [this] { FFrame.buttAddIPClick(); });
  connect(buttRemoveIP, &QPushButton::clicked, this, [this] { FFrame.buttRemoveIPClick(); });
  connect(edKRTAddress, &QSpinBox::textChanged, this,
          [this] { FFrame.SetKRTAddressText(edKRTAddress->cleanText().toStdString()); });
}

void CfgFrameWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
}

// Moves a label left when its text would run into the list beside it. With the list at 115 and x
// at 10, the room is 115 - 4 - 10 = 101; a label 105 wide moves to 115 - 4 - 105 = 6. The list's
// position is read here, so the list has to be placed first.
void CfgFrameWidget::FitLabelBefore(QLabel& label, int x, int y, const QWidget& list) {
  label.adjustSize();
  const int room = list.x() - kLabelGap - x;
  if (label.width() > room) {
    x = std::max(list.x() - kLabelGap - label.width(), 0);
    FGrown.push_back(label.objectName().toStdString());
  }
  label.move(x, y);
}

void CfgFrameWidget::Place() {
  // Cleared on each pass, so the names describe the current layout only.
  FGrown.clear();
  const int w = width();
  const int h = height();
  // Extra width over the design, negative when narrower. Controls placed at a left edge plus d
  // keep their distance from the right edge, while the address list takes d as added width.
  const int d = w - kDesignWidth;
  const int inner = w - 2 * kPanelBorder;

  Panel1->setGeometry(0, 0, w, h);
  rgConnType->setGeometry(kPanelBorder, kPanelBorder, inner, 57);
  GrowToCaption(*rgConnType, FGrown);
  for (QAbstractButton* radio : FConnTypeButtons->buttons()) {
    const int index = FConnTypeButtons->id(radio);
    radio->setGeometry(kRadioLeft, kRadioTop + index * kRadioStep, inner - kRadioLeft - 2,
                       kRadioHeight);
    GrowToCaption(*radio, FGrown);
  }
  // The blocks stack without gaps: the group box ends at 5 + 57 = 62, and the pages end at 62 + 81
  // = 143, where the address panel starts.
  pcConnType->setGeometry(kPanelBorder, 62, inner, 81);

  cboxSorosPort->setGeometry(115 + d, 10, 109, 21);
  cboxBaudrate->setGeometry(115 + d, 44, 109, 21);
  GrowToCaption(*cboxSorosPort, FGrown);
  GrowToCaption(*cboxBaudrate, FGrown);
  FitLabelBefore(*Label1, 10 + d, 16, *cboxSorosPort);
  FitLabelBefore(*Label2, 5 + d, 48, *cboxBaudrate);

  Label3->setGeometry(0, 4, 177, 26);
  if (const int needed = Label3->heightForWidth(177); needed > 26) {
    Label3->resize(177, needed);
    FGrown.push_back("Label3");
  }
  edIPAddress->setGeometry(0, 33, 184 + d, 21);
  buttAddIP->setGeometry(187 + d, 35, 17, 17);
  buttRemoveIP->setGeometry(207 + d, 35, 17, 17);
  GrowToCaption(*buttAddIP, FGrown);
  GrowToCaption(*buttRemoveIP, FGrown);

  KRTAddrPanel->setGeometry(kPanelBorder, 143, inner, h - kPanelBorder - 143);
  edKRTAddress->setGeometry(120 + d, 2, 109, 22);
  FitLabelBefore(*Label4, 11 + d, 7, *edKRTAddress);
}

void CfgFrameWidget::Refresh() {
  const QSignalBlocker blockButtons(FConnTypeButtons);
  // editTextChanged also fires for changes made by code, so unblocked, the clearing and refilling
  // below would overwrite the frame's IP text halfway through.
  const QSignalBlocker blockIP(edIPAddress);
  const QSignalBlocker blockAddress(edKRTAddress);

  for (QAbstractButton* radio : FConnTypeButtons->buttons()) {
    // The group is exclusive: unchecking its checked button has no effect, and checking another
    // one releases it, so the loop works in either order.
    radio->setChecked(FConnTypeButtons->id(radio) == FFrame.ConnTypeIndex());
  }
  pcConnType->setCurrentIndex(FFrame.PageIndex());
  cboxSorosPort->setCurrentIndex(FFrame.SorosPortIndex());
  cboxBaudrate->setCurrentIndex(FFrame.BaudrateIndex());

  QStringList items;
  for (const std::string& item : FFrame.IPList()) items << Utf8(item);
  QStringList shown;
  for (int i = 0; i < edIPAddress->count(); ++i) shown << edIPAddress->itemText(i);
  // The list is rebuilt only when its items differ. Clearing also empties the edit field, whose
  // text is put back further down.
  if (items != shown) {
    edIPAddress->clear();
    edIPAddress->addItems(items);
  }
  // A negative index leaves the selection alone; the edit text below is then what brings the field
  // in line.
  if (FFrame.IPItemIndex() >= 0) edIPAddress->setCurrentIndex(FFrame.IPItemIndex());
  // Set only when it differs, so that typing keeps its cursor.
  if (const QString text = Utf8(FFrame.IPText()); edIPAddress->currentText() != text) {
    edIPAddress->setEditText(text);
  }

  // A text that is not a number comes from the field itself: the field keeps it.
  bool number = false;
  const int address = QString::fromStdString(FFrame.KRTAddressText()).toInt(&number);
  if (number && edKRTAddress->cleanText() != Utf8(FFrame.KRTAddressText())) {
    edKRTAddress->setValue(address);
  }
  KRTAddrPanel->setVisible(FFrame.KRTAddrVisible());

  // Panels are not disabled themselves: in this toolkit that would grey the labels on them.
  const bool enabled = FFrame.Enabled();
  for (QWidget* input :
       std::initializer_list<QWidget*>{rgConnType, cboxSorosPort, cboxBaudrate, edIPAddress,
                                       buttAddIP, buttRemoveIP, edKRTAddress}) {
    // Disabling the group box disables the radio buttons inside it as well.
    input->setEnabled(enabled);
  }
}

}  // namespace kalvoro
