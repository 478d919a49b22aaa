// kill -9 at the moments that matter, with real processes: a `kalvoro -start` killed during
// its save leaves the old or the new Kalvoro.ini, never a part of one; a log writer killed
// while it shrinks its file leaves whole lines; the SQLite log stays sound. A few hundred kills
// each, so these are labelled slow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KillLines.h"

extern char** environ;

namespace kalvoro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int kWaitMs = 10000;

// KALVORO_BUILD_DIR names the build folder under ctest; by hand, it is the one above tests/.
std::string BuildPath(const char* program) {
  const QString buildDir = qEnvironmentVariable("KALVORO_BUILD_DIR");
  return ((buildDir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                              : buildDir) +
          QLatin1Char('/') + QLatin1String(program))
      .toStdString();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A program run as a child process; the test reads its standard output byte by byte.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    Kill();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits up to ms for the byte c on its output, skipping others; false when it did not come.
  bool Await(char c, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{out_, POLLIN, 0};
      char got = 0;
      if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
          read(out_, &got, 1) != 1) {
        return false;
      }
      if (got == c) return true;
    }
  }
  // Kills it with SIGKILL unless it has ended; true when it was still running.
  bool Kill() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool running = waitpid(pid_, &status, WNOHANG) == 0;
    if (running) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return running;
  }
  // Waits for it to end by itself; its exit code, or -1 when it did not end normally in time.
  int Wait(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class KillTest : public ::testing::Test {
 protected:
  KillTest() : random_(std::random_device{}()) {}

  // A pause drawn evenly from [0, us] microseconds.
  void PauseUpTo(long long us) {
    std::this_thread::sleep_for(
        microseconds(std::uniform_int_distribution<long long>(0, us)(random_)));
  }
  std::string Path(const char* name) const {
    return dir_.filePath(QLatin1String(name)).toStdString();
  }

  QTemporaryDir dir_;
  std::mt19937 random_;
};

// ---- the log writer

constexpr long long kLogLimit = 128 << 10;
constexpr int kShrinkKills = 200;

std::vector<std::string> Driver(const std::string& file, int run, const std::string& db = "",
                                long long lines = -1, bool batched = false) {
  std::vector<std::string> argv{BuildPath("tests/log_writer_driver"), file,
                                std::to_string(kLogLimit), std::to_string(run)};
  if (!db.empty()) argv.insert(argv.end(), {"--db", db});
  if (lines >= 0) argv.insert(argv.end(), {"--lines", std::to_string(lines)});
  if (batched) argv.insert(argv.end(), {"--batched", "1"});
  return argv;
}

// The check itself: what shrinking and a kill may leave passes, anything torn does not.
TEST(KillLinesCheck, AcceptsWhatAShrinkLeavesAndNothingTorn) {
  using KillLines::Line;
  const std::string a = Line(1, 7) + "\r\n", b = Line(1, 8) + "\r\n", c = Line(2, 0) + "\r\n";
  const struct {
    std::string log;
    bool whole;
  } rows[] = {
      {a + b + c, true},
      {a.substr(30) + b, true},         // the first kept line lost its beginning
      {"\n" + b + c, true},             // the cut fell between CR and LF
      {a + b.substr(0, 40) + c, true},  // a kill inside a write, the next run's line after it
      {a + b.substr(0, 40), true},      // ... or nothing after it
      {a + b.substr(10), false},
      {a + c + b, false},
      {"\r" + b, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(KillLines::Check(row.log, 2).empty(), row.whole) << row.log;
  }
}

TEST_F(KillTest, LogWriterKilledWhileShrinkingLeavesWholeLines) {
  const std::string log = Path("naplo.log");
  // How long the line that makes the file shrink takes.
  int run = 0;
  long long shrinkUs = 0;
  {
    Child writer(Driver(log, run));
    for (int shrinks = 0; shrinks < 3; ++shrinks) {
      ASSERT_TRUE(writer.Await('S', kWaitMs));
      const Clock::time_point start = Clock::now();
      ASSERT_TRUE(writer.Await('D', kWaitMs));
      shrinkUs = std::max<long long>(
          shrinkUs, std::chrono::duration_cast<microseconds>(Clock::now() - start).count());
    }
  }
  ASSERT_EQ(KillLines::Check(ReadFile(log), run), "");

  int aboveLimit = 0;  // kills that left the file over its limit: the shrink had not ended
  for (int kill = 0; kill < kShrinkKills; ++kill) {
    Child writer(Driver(log, ++run));
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.Await('S', kWaitMs)) << "run " << run;
    PauseUpTo(std::min<long long>(shrinkUs, 3000));
    ASSERT_TRUE(writer.Kill());
    const std::string bytes = ReadFile(log);
    ASSERT_FALSE(bytes.empty()) << "the log is gone after kill " << kill + 1;
    aboveLimit += static_cast<long long>(bytes.size()) > kLogLimit;
    ASSERT_EQ(KillLines::Check(bytes, run), "") << "after kill " << kill + 1;
  }
  std::printf(
      "[ measured ] %d kills, %d of them before the shrink ended (a shrink took up to %lld us)\n",
      kShrinkKills, aboveLimit, shrinkUs);
  EXPECT_GT(aboveLimit, 0) << "no kill came while the file was being shrunk";

  // The next writer goes on as if nothing had happened.
  Child last(Driver(log, ++run, "", 20000));
  EXPECT_EQ(last.Wait(kWaitMs), 0);
  const std::string bytes = ReadFile(log);
  EXPECT_EQ(KillLines::Check(bytes, run), "");
  EXPECT_LE(static_cast<long long>(bytes.size()), kLogLimit);
}

// ---- the SQLite log

constexpr int kDatabaseKills = 200;

struct DatabaseState {
  std::string integrity;
  long long lastId = -1;
};

DatabaseState Examine(const std::string& path) {
  DatabaseState state;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kill"));
    db.setDatabaseName(QString::fromStdString(path));
    if (db.open()) {
      QSqlQuery check(db);
      if (check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next()) {
        state.integrity = check.value(0).toString().toStdString();
      }
      QSqlQuery last(db);
      if (last.exec(QStringLiteral("SELECT max(id) FROM Naplo")) && last.next()) {
        state.lastId = last.value(0).toLongLong();
      }
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("kill"));
  return state;
}

TEST_F(KillTest, SqliteLogIsSoundAfterEveryKill) {
  const std::string log = Path("naplo.log");
  const std::string db = Path("naplo.db");
  {
    Child writer(Driver(log, 0, db, 200));
    ASSERT_EQ(writer.Wait(kWaitMs), 0);
  }
  DatabaseState state = Examine(db);
  ASSERT_EQ(state.integrity, "ok");
  ASSERT_EQ(state.lastId, 200);

  int run = 0;
  for (int kill = 0; kill < kDatabaseKills; ++kill) {
    Child writer(Driver(log, ++run, db));
    ASSERT_TRUE(writer.Await('R', kWaitMs));
    PauseUpTo(20000);
    writer.Kill();
    state = Examine(db);
    ASSERT_EQ(state.integrity, "ok") << "after kill " << kill + 1;
  }

  const long long before = state.lastId;
  Child last(Driver(log, ++run, db, 100));
  ASSERT_EQ(last.Wait(kWaitMs), 0);
  state = Examine(db);
  EXPECT_EQ(state.integrity, "ok");
  EXPECT_EQ(state.lastId, before + 100) << "records go on after the kills";
}

// A batched writer killed at any moment, inside a batch's write, its transaction or a shrink,
// loses what it had queued and nothing else: the file holds whole lines, the database is sound,
// and a writer that exits writes out everything it queued.
TEST_F(KillTest, BatchedLogIsSoundAfterEveryKill) {
  constexpr int kBatchedKills = 50;
  const std::string log = Path("naplo.log");
  const std::string db = Path("naplo.db");
  int run = 0;
  for (int kill = 0; kill < kBatchedKills; ++kill) {
    Child writer(Driver(log, ++run, db, -1, true));
    ASSERT_TRUE(writer.Await('R', kWaitMs));
    // Short enough that the queue never fills, so no line is dropped.
    PauseUpTo(100000);
    writer.Kill();
    ASSERT_EQ(Examine(db).integrity, "ok") << "after kill " << kill + 1;
    ASSERT_EQ(KillLines::Check(ReadFile(log), run), "") << "after kill " << kill + 1;
  }
  const long long before = Examine(db).lastId;
  Child last(Driver(log, ++run, db, 3000, true));
  ASSERT_EQ(last.Wait(kWaitMs), 0);
  const DatabaseState state = Examine(db);
  EXPECT_EQ(state.integrity, "ok");
  EXPECT_EQ(state.lastId, before + 3000) << "every record queued before the exit is written";
  const std::string bytes = ReadFile(log);
  EXPECT_EQ(KillLines::Check(bytes, run), "");
  EXPECT_TRUE(bytes.ends_with(KillLines::Line(run, 2999) + "\r\n"));
}

// ---- the settings file of `kalvoro -start`

constexpr int kSaveKills = 150;

// Loopback port that takes connections and ignores what they send; enough for a broadcast.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), size) == 0 && listen(fd_, 64) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Sink() {
    Drain();
    close(fd_);
  }
  int Port() const { return port_; }
  // Closes the connections that came meanwhile.
  void Drain() {
    for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Notices a folder change: a file that appears or is written to.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY);
  }
  ~FolderWatch() { close(fd_); }
  void Forget() {
    char events[4096];
    while (read(fd_, events, sizeof events) > 0) {
    }
  }
  // Waits up to ms for a change.
  bool Await(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

 private:
  int fd_ = -1;
};

TEST_F(KillTest, StartRunKilledDuringItsSaveLeavesTheOldOrTheNewSettings) {
  const std::string program = Path("kalvoro");
  ASSERT_TRUE(
      QFile::copy(QString::fromStdString(BuildPath("kalvoro")), QString::fromStdString(program)));
  const std::string ini = Path("Kalvoro.ini");
  Sink sink;
  ASSERT_GT(sink.Port(), 0);
  // A broadcast over TCP ends as soon as it is written. The section the program does not own
  // is kept through the save, and its size makes the save take a while.
  std::string old =
      "[fMainForm]\nKRTCommsCfgFrame_ConnType=ConnTypeTCPIP\nKRTCommsCfgFrame_IP=127.0.0.1\n"
      "KRTCommsCfgFrame_TCPPort=" +
      std::to_string(sink.Port()) + "\nKRTCommsCfgFrame_KRTAddress=255\n\n[Kept]\n";
  for (int i = 0; i < 2000; ++i)
    old += "Key" + std::to_string(i) + "=value of key " + std::to_string(i) + "\n";

  FolderWatch watch(dir_.path().toStdString());
  auto start = [&] { return std::make_unique<Child>(std::vector<std::string>{program, "-start"}); };
  auto clearLeftovers = [&] {
    for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden)) {
      if (name != QLatin1String("kalvoro") && name != QLatin1String("Kalvoro.ini")) {
        QFile::remove(dir_.filePath(name));
      }
    }
  };

  // The uninterrupted run gives the new file, and how long its save takes.
  WriteFile(ini, old);
  watch.Forget();
  long long saveUs = 0;
  {
    const Clock::time_point begin = Clock::now();
    auto run = start();
    ASSERT_TRUE(watch.Await(kWaitMs)) << "the settings were not saved";
    const Clock::time_point saving = Clock::now();
    ASSERT_EQ(run->Wait(kWaitMs), 0);
    saveUs = std::chrono::duration_cast<microseconds>(Clock::now() - saving).count();
    std::printf(
        "[ measured ] kalvoro -start: %lld ms in all, %lld us from the start of its save to its "
        "end\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()),
        saveUs);
  }
  const std::string saved = ReadFile(ini);
  ASSERT_NE(saved, old);
  ASSERT_NE(saved.find("FormVersion=0"), std::string::npos);
  ASSERT_NE(saved.find("Key1999=value of key 1999\n"), std::string::npos);

  int oldSeen = 0, newSeen = 0, ended = 0;
  for (int kill = 0; kill < kSaveKills; ++kill) {
    WriteFile(ini, old);
    clearLeftovers();
    sink.Drain();
    watch.Forget();
    auto run = start();
    ASSERT_TRUE(watch.Await(kWaitMs));
    PauseUpTo(saveUs * 5 / 4);
    if (!run->Kill()) ++ended;
    const std::string bytes = ReadFile(ini);
    ASSERT_TRUE(bytes == old || bytes == saved)
        << "after kill " << kill + 1 << ": " << bytes.size() << " bytes, neither the old "
        << old.size() << " nor the new " << saved.size();
    (bytes == old ? oldSeen : newSeen) += 1;
  }
  std::printf(
      "[ measured ] %d kills during the save: old file %d, new file %d (%d runs had ended)\n",
      kSaveKills, oldSeen, newSeen, ended);
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen - ended, 0) << "no kill came after the new file was in place";
}

}  // namespace
}  // namespace kalvoro
