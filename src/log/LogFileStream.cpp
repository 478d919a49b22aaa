#include "log/LogFileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kalvoro {

namespace {

constexpr size_t kCopyBlock = 65536;
// Reopening a path that other writers keep replacing is given up after this many
// tries; the line is then lost, as any other file failure loses it.
constexpr int kLockAttempts = 3;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Locks coordinate writers only; on a file system without them the lines are
// still written.
void Lock(int fd, int lockOp) {
  while (::flock(fd, lockOp) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool TLogFileStream::Open(const std::string& path) {
  Close();
  FPath = path;
  return Reopen();
}

void TLogFileStream::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TLogFileStream::Reopen() {
  Close();
  const int fd = ::open(FPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  FFd = fd;
  FDev = st.st_dev;
  FIno = st.st_ino;
  return true;
}

bool TLogFileStream::PathNamesOpenFile() const {
  struct stat st {};
  return ::stat(FPath.c_str(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno;
}

bool TLogFileStream::LockCurrent(int lockOp) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    Lock(FFd, lockOp);
    if (PathNamesOpenFile()) return true;
    if (!Reopen()) return false;
  }
  return false;
}

bool TLogFileStream::Append(std::string_view bytes) {
  if (FFd < 0 || !LockCurrent(LOCK_SH)) return false;
  const bool ok = WriteAll(FFd, bytes.data(), bytes.size());
  Lock(FFd, LOCK_UN);
  return ok;
}

int64_t TLogFileStream::Size() const {
  struct stat st {};
  if (FFd < 0 || ::fstat(FFd, &st) != 0) return -1;
  return st.st_size;
}

bool TLogFileStream::Shrink(int64_t limit) {
  bool ok = FFd >= 0 && LockCurrent(LOCK_EX);
  // Another writer may have shrunk the file while this one waited for the lock.
  const int64_t size = ok ? Size() : -1;
  ok = ok && size >= 0;
  if (ok && size > limit) {
    const int64_t keep = std::clamp<int64_t>(limit / 2, 0, size);
    const std::string tmpPath = FPath + ".tmp";
    ok = CopyTail(size - keep, tmpPath) && ::rename(tmpPath.c_str(), FPath.c_str()) == 0;
    if (!ok) ::unlink(tmpPath.c_str());
  }
  Close();  // also releases the lock
  return ok;
}

bool TLogFileStream::CopyTail(int64_t from, const std::string& tmpPath) {
  ::unlink(tmpPath.c_str());
  struct stat st {};
  if (::fstat(FFd, &st) != 0) return false;
  const int tmp = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (tmp < 0) return false;
  // The copy replaces the log, so it keeps the log's permissions.
  bool ok = ::fchmod(tmp, st.st_mode & 07777) == 0;
  std::vector<char> block(kCopyBlock);
  // Copies until a block comes back short, so bytes that another program
  // appended meanwhile are kept too.
  off_t offset = from;
  while (ok) {
    const ssize_t n = ::pread(FFd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0 && WriteAll(tmp, block.data(), static_cast<size_t>(n));
    if (n < static_cast<ssize_t>(block.size())) break;
    offset += n;
  }
  return ::close(tmp) == 0 && ok;
}

}  // namespace kalvoro
