/*
 * Feeds log text to a Qt editor; adding a line and moving the view are separate calls.
 */
#include "app/widgets/PlainTextEditMemo.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

namespace kalvoro {

void PlainTextEditMemo::AppendLine(const std::string& line) {
  // Passing the length keeps a zero byte from ending the line early.
  FEdit->appendPlainText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
}

void PlainTextEditMemo::ScrollToEnd() {
  FEdit->moveCursor(QTextCursor::End);
  FEdit->ensureCursorVisible();
}

}  // namespace kalvoro
