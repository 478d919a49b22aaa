/*
 * Checks that a line appended to the memo appears byte for byte as Latin-1 text, and that
 * scrolling to the end brings the last line into view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <string>

#include "app/widgets/PlainTextEditMemo.h"

namespace kalvoro {
namespace {

TEST(PlainTextEditMemo, ShowsBytesAsLatin1AndScrollsToTheLastLine) {
  QPlainTextEdit edit;
  edit.resize(300, 100);
  edit.show();
  PlainTextEditMemo memo(&edit);
  for (int i = 0; i < 50; ++i) memo.AppendLine("line " + std::to_string(i));
  // Cursor and view go back to the top, so that only ScrollToEnd can bring them down.
  edit.moveCursor(QTextCursor::Start);
  edit.verticalScrollBar()->setValue(0);

  memo.AppendLine("\xe1rv\xedz  " + std::string("\x80\xff", 2));
  memo.ScrollToEnd();
  QApplication::processEvents();

  // Fifty lines and one more, with no empty block at the end; blocks count from 0, so the last is
  // 50.
  EXPECT_EQ(edit.document()->blockCount(), 51);
  EXPECT_EQ(edit.document()->lastBlock().text(), QString::fromLatin1("\xe1rv\xedz  \x80\xff"));
  EXPECT_EQ(edit.textCursor().blockNumber(), 50);
  EXPECT_GT(edit.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(edit.viewport()->rect().contains(edit.cursorRect()));
}

}  // namespace
}  // namespace kalvoro
