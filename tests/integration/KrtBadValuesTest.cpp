// Every command that takes a value checks it by one rule: the same kind of bad value gives the
// same exit code and the same first words in every command, and in the devices file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <set>
#include <string>
#include <vector>

#include "KrtProcess.h"

namespace {

using namespace kalvoro::krt_test;

// One row of a test table: a complete krt command line, the exit code it must end with and the
// opening of its stderr. Because only the opening is compared, a row can stop before the part of a
// message that differs between variants or systems.
struct BadValue {
  QStringList arguments;
  int exitCode;
  std::string begins;  // the first words of stderr
};

// Runs each row as a krt process of its own. The checks are EXPECTs, so one failing row does not
// hide the rows after it, and the joined command line in the failure text tells which row it was.
// stdout must stay empty, so that a refused command prints nothing a script could take for a
// result.
void Check(const std::vector<BadValue>& cases) {
  for (const BadValue& c : cases) {
    const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
    const KrtRun run = Krt(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << line << " said: " << run.err;
    // substr stops at the end of the string, so a message shorter than expected compares unequal
    // instead of throwing.
    EXPECT_EQ(run.err.substr(0, c.begins.size()), c.begins) << line;
    EXPECT_EQ(run.out, "") << line;
  }
}

// The commands that reach devices through a link, each with what it needs besides the link.
const std::vector<std::pair<const char*, QStringList>> kLinkCommands = {
    {"clock", Args({"clock", "get"})},
    {"send", Args({"send", "--address", "2", "X"})},
    {"poll", Args({"poll", "--address", "2", "--periods", "1"})},
    {"lines", Args({"lines", "--seconds", "1"})},
};

// Puts the command's name before the words, as krt does in its messages: Said("clock", "--port
// must") gives "krt clock: --port must".
std::string Said(const char* command, const char* words) {
  return std::string("krt ") + command + ": " + words;
}

TEST(KrtBadValues, PortsHostsAndUnknownOptionsInEveryCommand) {
  std::vector<BadValue> cases;
  for (const auto& [name, base] : kLinkCommands) {
    // 0 and 65536 lie just outside the two ends of 1..65535. " 2" holds a good number, but the
    // leading blank alone must make it bad.
    for (const char* port : {"0", "65536", "-1", " 2"}) {
      cases.push_back({base + Args({"--host", "127.0.0.1", "--port", port}), 2,
                       Said(name, "--port must be a whole number from 1 to 65535")});
    }
    // The message must quote the whole value and also show it split correctly into --host and
    // --port.
    cases.push_back({base + Args({"--host", "127.0.0.1:33901"}), 2,
                     Said(name,
                          "--host takes the host alone, not '127.0.0.1:33901': give the "
                          "port with --port (--host 127.0.0.1 --port 33901)")});
    // The misspelling is deliberate, here and in the loop over the other commands below.
    cases.push_back({base + Args({"--host", "h", "--adress", "2"}), 2,
                     Said(name, "unknown option '--adress'")});
    // 0 is the value just below the smallest one allowed.
    cases.push_back({base + Args({"--host", "h", "--timeout1", "0"}), 2,
                     Said(name, "--timeout1 must be a whole number from 1")});
    // This row names a serial link because --baud is itself refused together with --host, which
    // would give another message.
    cases.push_back({base + Args({"--serial", "/dev/x", "--baud", "0"}), 2,
                     Said(name, "--baud must be a whole number from 1")});
  }
  // "h:" has a host but an empty port. It must get the same message as a port out of range.
  for (const char* listen : {"0", "65536", "h:"}) {
    cases.push_back({Args({"serve", "--addresses", "2", "--listen", listen}), 2,
                     Said("serve", "--listen must be [HOST:]PORT with PORT 1..65535")});
    cases.push_back({Args({"send", "--address", "2", "--listen", listen, "X"}), 2,
                     Said("send", "--listen must be [HOST:]PORT with PORT 1..65535")});
  }
  // devsim may listen on port 0, which lets the system pick a free port, so its range starts at 0
  // and only the upper end is tested. A port to dial must exist already, so --dial starts at 1.
  cases.push_back({Args({"devsim", "--listen", "65536"}), 2,
                   Said("devsim", "--listen must be [HOST:]PORT with PORT 0..65535")});
  cases.push_back({Args({"devsim", "--dial", "h:0"}), 2,
                   Said("devsim", "--dial must be [HOST:]PORT with PORT 1..65535")});
  // No other option is given, so for serve and devsim the unknown option must be reported ahead of
  // the missing --listen.
  for (const char* command : {"serve", "devsim", "encode", "decode", "ports"}) {
    cases.push_back(
        {Args({command, "--adress", "2"}), 2, Said(command, "unknown option '--adress'")});
  }
  Check(cases);
}

// KRT carries 1..249 (251..254 collide with its markers), KRTW any address; neither takes 250,
// the computer's own, nor 255 except where a broadcast is meant.
TEST(KrtBadValues, AddressesByVariantInEveryCommand) {
  // Each base ends with the option under test, so that the bad address can be appended directly as
  // its value. That is why send has its payload X before --address.
  const struct {
    const char* name;
    QStringList base;  // the address follows
    // True where 255 is a legal target, which holds for clock set and send.
    bool broadcast;
  } commands[] = {
      {"clock", Args({"clock", "get", "--host", "h", "--address"}), false},
      {"clock", Args({"clock", "set", "--host", "h", "--address"}), true},
      {"send", Args({"send", "--host", "h", "X", "--address"}), true},
      {"poll", Args({"poll", "--host", "h", "--address"}), false},
      {"serve", Args({"serve", "--listen", "1001", "--addresses"}), false},
      {"devsim", Args({"devsim", "--pty", "--address"}), false},
      {"devsim", Args({"devsim", "--pty", "--address", "2", "--silent-address"}), false},
  };
  // The krt list covers both ends of the range (0, 250), a marker (252), a number past one byte
  // (256), a duplicate, a range that runs out of bounds, and text that is not plain digits. The
  // krtw list has a number too large for 32 bits and a range that runs backwards.
  const struct {
    const char* variant;
    std::vector<const char*> bad;
  } variants[] = {
      {"krt", {"0", "250", "252", "256", "2,2", "1-300", "x", "+2"}},
      {"krtw", {"0", "250", "99999999999", "3-2"}},
  };
  std::vector<BadValue> cases;
  for (const auto& c : commands) {
    // Recovers the option's name from the last argument of the base, because the message must name
    // the option that was actually used. The two devsim rows differ in just this.
    const char* option = c.base.back() == QLatin1String("--addresses")        ? "--addresses"
                         : c.base.back() == QLatin1String("--silent-address") ? "--silent-address"
                                                                              : "--address";
    for (const auto& v : variants) {
      std::vector<const char*> bad = v.bad;
      // bad is a copy made for this command, so the added 255 does not reach the commands that
      // accept a broadcast.
      if (!c.broadcast) bad.push_back("255");
      for (const char* address : bad) {
        // The expected text ends before the allowed range, which depends on the variant and on
        // whether 255 is accepted.
        cases.push_back({c.base + Args({address, "--variant", v.variant}), 2,
                         Said(c.name, option) + " takes distinct device addresses"});
      }
    }
  }
  Check(cases);
}

TEST(KrtBadValues, FilesThatCannotBeReadOrWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A folder exists and has a name like a file's, so it tests another failure than a missing path
  // does, with its own reason in the message.
  const QString folder = dir.path();
  std::vector<BadValue> cases = {
      {Args({"clock", "get", "--devices", "/no/such/devices"}), 2,
       "krt clock: --devices: cannot read '/no/such/devices': No such file or directory"},
      {Args({"clock", "get", "--devices"}) << folder, 2,
       "krt clock: --devices: cannot read '" + folder.toStdString() + "': it is a folder"},
      {Args({"ports", "--ini", "/no/such/Kalvoro.ini"}), 2,
       "krt ports: --ini: cannot read '/no/such/Kalvoro.ini'"},
      {Args({"ports", "--ini"}) << folder, 2,
       "krt ports: --ini: cannot read '" + folder.toStdString() + "': it is a folder"},
  };
  for (const auto& [name, base] : kLinkCommands) {
    // Nothing can be created under /proc, whatever rights the test runs with, so this path fails
    // for root too.
    for (const QString& log : {QStringLiteral("/proc/no/such.log"), folder}) {
      cases.push_back({base + Args({"--host", "h", "--log"}) << log, 2,
                       Said(name, "--log: cannot write '") + log.toStdString() + "'"});
    }
    cases.push_back({base + Args({"--host", "h", "--log-db"}) << folder, 2,
                     Said(name, "--log-db: cannot write records into '") + folder.toStdString()});
  }
  Check(cases);
}

TEST(KrtBadValues, PayloadsAndRepliesThatCannotFitAFrame) {
  // 2000 bytes are too many for a frame of either variant, as the loop at the end of this test
  // shows.
  const QString big(2000, QLatin1Char('a'));
  // Refused before the link is opened: nobody listens on port 1.
  const KrtRun send =
      Krt(Args({"send", "--host", "127.0.0.1", "--port", "1", "--address", "2"}) << big);
  // The exit code is 1, not 2: the options are well formed and only the data are too long. For
  // devsim below, the long text is itself an option's value, so there the code is 2.
  EXPECT_EQ(send.exitCode, 1) << send.err;
  // The whole of stderr is compared, so an additional connection error would fail the test.
  EXPECT_EQ(send.err, "krt send: tcp:127.0.0.1:1 address 2: Data do not fit in KRT packet\n");
  const KrtRun encode = Krt(Args({"encode", "--variant", "krt", "--to", "2", "--seq", "1"})
                            << QString(4000, QLatin1Char('a')));
  EXPECT_EQ(encode.exitCode, 1) << encode.err;
  EXPECT_EQ(encode.err, "krt encode: Data do not fit in KRT packet\n");
  for (const char* variant : {"krt", "krtw"}) {
    // The size in the message counts the answer alone: the 2000 bytes after "CSTAT=", without the
    // command's name.
    const KrtRun devsim = Krt(Args({"devsim", "--listen", "0", "--variant", variant, "--reply"})
                              << QStringLiteral("CSTAT=") + big);
    EXPECT_EQ(devsim.exitCode, 2) << devsim.err;
    EXPECT_EQ(devsim.err,
              "krt devsim: --reply: the answer to CSTAT (2000 bytes) does not fit in a frame\n");
  }
}

TEST(KrtBadValues, UnresolvableHostIsAConnectionThatCannotBeMade) {
  for (const auto& [name, base] : kLinkCommands) {
    // The top-level domain .invalid is reserved and does not resolve, so the test needs no
    // particular network. The exit code is the one for a refused connection, 13.
    const KrtRun run = Krt(base + Args({"--host", "no-such-host.invalid"}));
    EXPECT_EQ(run.exitCode, 13) << name << ": " << run.err;
    // No --port was given, so the 1001 in the link's name is the default port.
    EXPECT_NE(run.err.find(Said(name, "tcp:no-such-host.invalid:1001")), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the host name 'no-such-host.invalid' cannot be resolved"),
              std::string::npos)
        << run.err;
  }
}

// The devices file follows the rules of the options, line by line.
TEST(KrtBadValues, DevicesFileLines) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* action;
    const char* content;
    std::string begins;  // after "krt clock: --devices: FILE "
  } cases[] = {
      {"get", "127.0.0.1:0 2\n", "line 1: the link is neither HOST:PORT with PORT 1..65535"},
      {"get", "127.0.0.1:65536 2\n", "line 1: the link is neither HOST:PORT with PORT 1..65535"},
      {"get", "h 2\n", "line 1: the link is neither HOST:PORT"},
      {"get", "serial:/dev/x@0 2\n", "line 1: the link is neither"},
      {"get", "# a comment\n\nh:1001 0\n", "line 3 takes distinct device addresses 1..249"},
      {"get", "h:1001 250\n", "line 1 takes distinct device addresses 1..249 (krt)"},
      {"get", "h:1001 255\n", "line 1 takes distinct device addresses 1..249 (krt)"},
      {"get", "h:1001 256\n", "line 1 takes distinct device addresses 1..249 (krt)"},
      {"set", "h:1001 256\n", "line 1 takes distinct device addresses 1..249 or 255 (krt)"},
      {"get", "h:1001 250 krtw\n", "line 1 takes distinct device addresses 1..2147483647"},
      {"get", "h:1001 255 krtw\n", "line 1 takes distinct device addresses 1..2147483647"},
      {"get", "h:1001 2 krtv\n", "line 1: the frame variant must be krt or krtw"},
      {"get", "h:1001 2\nh:1001 2\n", "line 2: the same device is named twice"},
      {"get", "serial:/dev/x@9600 2\nh:1 2\nserial:/dev/x@9600 3\nserial:/dev/x@19200 4\n",
       "line 4: one serial port cannot run at two baud rates"},
      {"get", "h:1001 2 3 4\n", "line 1: expects HOST:PORT"},
      {"get", "# nothing\n", "names no device"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new file for each row keeps one row's content out of the next.
    const QString path = dir.filePath(QStringLiteral("devices%1").arg(n++));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    // Closing flushes the buffered content, which krt, a separate process, could otherwise miss.
    file.close();
    const KrtRun run = Krt(Args({"clock", c.action, "--devices"}) << path);
    EXPECT_EQ(run.exitCode, 2) << c.content << run.err;
    const std::string begins = "krt clock: --devices: " + path.toStdString() + " " + c.begins;
    EXPECT_EQ(run.err.substr(0, begins.size()), begins) << c.content;
  }
}

// A list that comes through a pipe, a FIFO or standard input is read to its end.
TEST(KrtBadValues, DevicesFileFromPipesAndFifos) {
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--address", "2,3"}));
  // Where() gives the options that reach the simulator, and the test relies on the port being the
  // last of them.
  const QString port = devsim.Where().back();
  const QByteArray list =
      "127.0.0.1:" + port.toLatin1() + " 2\n127.0.0.1:" + port.toLatin1() + " 3 krt\n";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(QStringLiteral("devices.fifo"));
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // "-" and "/dev/stdin" both read the pipe that QProcess connects to standard input. The FIFO is
  // opened by its path.
  for (const QString& path : {QStringLiteral("-"), QStringLiteral("/dev/stdin"), fifo}) {
    QProcess clock;
    clock.start(KrtPath(), Args({"clock", "get", "--devices"}) << path);
    ASSERT_TRUE(clock.waitForStarted(kProcessTimeoutMs));
    if (path == fifo) {
      QFile writer(fifo);
      // Opening a FIFO for writing blocks until some process opens it for reading, so krt has to
      // be started first. The writer is destroyed at the end of this block, which closes the FIFO
      // and gives krt its end of file.
      ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
      writer.write(list);
    } else {
      clock.write(list);
      // Without this krt would keep waiting for more lines, and the test would run into its
      // timeout.
      clock.closeWriteChannel();
    }
    ASSERT_TRUE(clock.waitForFinished(kProcessTimeoutMs)) << path.toStdString();
    const std::string out = clock.readAllStandardOutput().toStdString();
    EXPECT_EQ(clock.exitCode(), 0)
        << path.toStdString() << out << clock.readAllStandardError().toStdString();
    EXPECT_NE(out.find("2 devices: 2 read, 0 failed"), std::string::npos) << out;
  }
}

// A range passes over 250 and 255 wherever addresses come in ranges: krt clock and krt serve
// read 249-251 as 249 and 251, krt devsim --count 2 from 249 runs 249 and 251.
TEST(KrtValues, RangesPassOverTheComputerAndTheBroadcast) {
  // The variant has to be krtw, since krt does not carry 251.
  Devsim devsim(Args({"--listen", "127.0.0.1:0", "--variant", "krtw", "--address", "249-251"}));
  const KrtRun clock =
      Krt(Args({"clock", "get", "--variant", "krtw", "--address", "249-251"}) + devsim.Where());
  EXPECT_EQ(clock.exitCode, 0) << clock.err;
  EXPECT_NE(clock.out.find(" 249: "), std::string::npos) << clock.out;
  EXPECT_NE(clock.out.find(" 251: "), std::string::npos) << clock.out;
  EXPECT_NE(clock.out.find("2 devices: 2 read, 0 failed"), std::string::npos) << clock.out;

  const QString where = QStringLiteral("127.0.0.1:") + FreeLoopbackPort();
  // The range holds six usable addresses (249, 251 to 254 and 256), but only two devices dial in.
  Serve serve(Args({"--json", "--variant", "krtw", "--addresses", "249-256", "--listen"}) << where);
  Devsim dialling(Args({"--variant", "krtw", "--count", "2", "--first-address", "249", "--dial"})
                  << where);
  // A set, because the two devices may be handled in either order.
  std::set<int> handled;
  for (const std::string& line : serve.Lines(2)) {
    handled.insert(QJsonDocument::fromJson(QByteArray::fromStdString(line))
                       .object()
                       .value(QStringLiteral("address"))
                       .toInt());
  }
  EXPECT_EQ(handled, (std::set<int>{249, 251})) << serve.Err();
}

}  // namespace
