/*
 * Sets one style and one pixel-sized font for the whole application and measures whether captions
 * fit their controls. CaptionWidth measures in the control's own font, so the style has to be in
 * use before widths are asked for. GrowToCaption builds on it and only ever widens.
 */
#include "frames/widgets/WidgetKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyleFactory>
#include <algorithm>

namespace kalvoro {

namespace {

// Room a caption needs besides its text: the frame of a button, the margins of a group box
// title, the arrow of a drop-down list.
constexpr int kButtonPadding = 8;
constexpr int kTitlePadding = 16;
constexpr int kComboPadding = 28;
constexpr char kFontFamily[] = "DejaVu Sans";
constexpr int kFontPixels = 10;

}  // namespace

QFont WindowFont() {
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(kFontPixels);
  return font;
}

void UseWindowStyle() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(WindowFont());
}

QString Caption(const char* context, const char* source) {
  return QCoreApplication::translate(context, source);
}

int CaptionWidth(const QWidget& control) {
  const QFontMetrics metrics(control.font());
  // A word-wrapped label takes more lines instead: its height tells.
  if (const auto* label = qobject_cast<const QLabel*>(&control); label && label->wordWrap()) {
    return std::max(control.width(), label->minimumSizeHint().width());
  }
  // Check boxes and radio buttons are QAbstractButtons too, so they are picked out before the
  // general button case, whose padding leaves no room for their indicator.
  if (qobject_cast<const QLabel*>(&control) || qobject_cast<const QCheckBox*>(&control) ||
      qobject_cast<const QRadioButton*>(&control)) {
    return control.sizeHint().width();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    return metrics.horizontalAdvance(button->text()) + kButtonPadding;
  }
  if (const auto* group = qobject_cast<const QGroupBox*>(&control)) {
    return metrics.horizontalAdvance(group->title()) + kTitlePadding;
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(&control)) {
    // With a widest entry of 60 pixels the result is 60 + 28 = 88; an empty list needs just the
    // 28.
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) {
      widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    }
    return widest + kComboPadding;
  }
  // Any other kind reports its present width, so GrowToCaption leaves it as it is.
  return control.width();
}

bool GrowToCaption(QWidget& control, std::vector<std::string>& grown) {
  const int needed = CaptionWidth(control);
  if (needed <= control.width()) return false;
  // The left edge stays, so the control grows to the right, possibly over a neighbour.
  control.resize(needed, control.height());
  grown.push_back(control.objectName().toStdString());
  return true;
}

}  // namespace kalvoro
