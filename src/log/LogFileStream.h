#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvoro {

// The log file while a writer holds it. Several writers (in one program or in
// several) may log into one file, so:
//  - it is opened for appending: every write lands at the current end;
//  - writes hold a shared lock and shrinking an exclusive one, so no line is
//    written into a file that is being replaced;
//  - shrinking copies the tail into "<path>.tmp" and renames that over the
//    log in one step; a writer whose path now names another file reopens the
//    path before it writes.
// Other programs can read and write the file at any time; the locks are
// advisory and only bind writers of this kind.
class TLogFileStream {
 public:
  TLogFileStream() = default;
  TLogFileStream(const TLogFileStream&) = delete;
  TLogFileStream& operator=(const TLogFileStream&) = delete;
  ~TLogFileStream() { Close(); }

  // Opens path for reading and appending, creating an empty file when missing.
  bool Open(const std::string& path);
  bool IsOpen() const { return FFd >= 0; }
  void Close();

  // Appends all of bytes at the end of the file.
  bool Append(std::string_view bytes);
  // Size of the open file in bytes, -1 when unknown.
  int64_t Size() const;
  // When the file is larger than limit, keeps only its last limit / 2 bytes.
  // The file is closed afterwards, whether this succeeded or not.
  bool Shrink(int64_t limit);

 private:
  bool Reopen();
  // Locks the file that the path names now (flock operation lockOp), reopening
  // first when another writer has replaced it.
  bool LockCurrent(int lockOp);
  bool PathNamesOpenFile() const;
  bool CopyTail(int64_t from, const std::string& tmpPath);

  std::string FPath;
  int FFd = -1;
  dev_t FDev = 0;
  ino_t FIno = 0;
};

}  // namespace kalvoro
