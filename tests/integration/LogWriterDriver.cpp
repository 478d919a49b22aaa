// A log writer that writes numbered lines until it is killed, for tests that kill it at chosen
// moments:
//   log_writer_driver FILE LIMIT RUN [--db DB] [--lines N] [--batched 1]
// Line seq of run RUN reads KillLines::Line(RUN, seq); with --db every line also goes into the
// SQLite log DB; with --batched the writer thread writes them. On stdout it says 'R' once it is
// about to write its first line, and 'S' just before each line that takes the file beyond LIMIT, so
// that the writer shrinks it, and 'D' once that line is written. With
// --lines it ends by itself after N lines.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KillLines.h"
#include "log/Naplo.h"

namespace {

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void Say(char c) {
  if (::write(STDOUT_FILENO, &c, 1) != 1) std::exit(1);  // nobody listens any more
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kalvoro;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE LIMIT RUN [--db DB] [--lines N]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);  // the SQLite driver is a Qt plugin
  const std::string file = argv[1];
  const long long limit = std::atoll(argv[2]);
  const int run = std::atoi(argv[3]);
  std::string db;
  long long lines = -1;
  bool batched = false;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--db") db = argv[i + 1];
    if (option == "--lines") lines = std::atoll(argv[i + 1]);
    if (option == "--batched") batched = std::atoi(argv[i + 1]) != 0;
  }

  TNaplo naplo(RealLogClock());
  naplo.SetBatched(batched);
  naplo.SetLogFile(file);
  naplo.SetLogLimit(static_cast<int32_t>(limit));
  naplo.SetLogTime(false);
  if (!db.empty()) {
    naplo.DBNaplo().SetDataSet(TLogDataSet::SqliteFile(db));
    naplo.SetLogEvertythingToDB(true);
  }
  naplo.SetLogging(true);

  Say('R');
  for (long long seq = 0; lines < 0 || seq < lines; ++seq) {
    const std::string line = KillLines::Line(run, seq);
    const bool shrinks = FileSize(file) + static_cast<long long>(line.size()) + 2 > limit;
    if (shrinks) Say('S');
    naplo.WriteLine(line, false);
    if (shrinks) Say('D');
  }
  return 0;
}
