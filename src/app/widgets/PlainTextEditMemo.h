#pragma once

#include <string>

#include "log/LogMemo.h"

class QPlainTextEdit;

namespace kalvoro {

// Shows log lines in a QPlainTextEdit, each byte as the character of the same
// code (Latin-1), so packet columns stay aligned. The editor is not owned.
class PlainTextEditMemo : public LogMemo {
 public:
  explicit PlainTextEditMemo(QPlainTextEdit* edit) : FEdit(edit) {}

  void AppendLine(const std::string& line) override;
  void ScrollToEnd() override;

 private:
  QPlainTextEdit* FEdit;
};

}  // namespace kalvoro
