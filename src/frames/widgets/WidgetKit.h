#pragma once

// Small helpers the window and the frame widgets share.

#include <QFont>
#include <QString>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

namespace kalvoro {

// A control of the given kind, named, with its parent; W's other constructor arguments first.
template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)..., parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// The look the windows are drawn in: one style and one font everywhere, so that the designed
// pixel geometry holds on every machine that has the font (fonts-dejavu-core).
QFont WindowFont();
void UseWindowStyle();

// Captions and texts are UTF-8.
inline QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

// A caption marked with KALVORO_TR_NOOP(context, source), in the language in use.
QString Caption(const char* context, const char* source);

// The width a control needs so that its caption (the text of a label, button, check box or
// radio button, the title of a group box, the widest entry of a drop-down list) is not cut in
// the control's font.
int CaptionWidth(const QWidget& control);

// Widens the control to CaptionWidth when its caption would be cut there, and then notes its
// object name in grown. Returns whether it grew.
bool GrowToCaption(QWidget& control, std::vector<std::string>& grown);

}  // namespace kalvoro
