// krt ports: the serial ports of this machine as a user looks for them, and the COM number the
// clock application's settings map each to.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Command.h"
#include "app/SettingsLocation.h"
#include "app/StoredProperties.h"
#include "frames/IniFile.h"

namespace kalvoro::krt {

namespace {

constexpr int kMaxDefaultCom = 32;  // COM n without a key opens /dev/ttyS<n-1>

// Kalvoro.ini as the application would read it, installed next to krt.
QString DefaultIni() {
  // An XDG_CONFIG_HOME that is not set is passed on as an empty string.
  return QString::fromStdString(
      LocateSettings(QCoreApplication::applicationDirPath().toStdString(),
                     qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                     QDir::homePath().toStdString())
          .readPath);
}

// The device a path names in the end (symbolic links followed); the path itself when it names
// nothing.
QString Canonical(const QString& path) {
  // Qt returns an empty path when the file does not exist or a link leads nowhere. Falling back to
  // the path as written still lets two equal names of a missing device match.
  const QString target = QFileInfo(path).canonicalFilePath();
  return target.isEmpty() ? path : target;
}

// "COM1,COM3": every COM number that opens the device; "" when none does.
std::string ComNames(const QString& device, const std::map<int, std::string>& mapped) {
  // A set, so that the numbers come out ascending and each of them once, whichever of the two
  // loops found it.
  std::set<int> numbers;
  const QString canonical = Canonical(device);
  // Both sides are compared with their links followed, so a COM number mapped to a name under
  // /dev/serial/by-id is also found for the ttyUSB device behind it.
  for (const auto& [number, path] : mapped) {
    if (Canonical(QString::fromStdString(path)) == canonical) numbers.insert(number);
  }
  for (int number = 1; number <= kMaxDefaultCom; ++number) {
    // The default holds only for a number the section leaves out. With no COM3 entry, /dev/ttyS2
    // gets COM3; with COM3 mapped to /dev/ttyUSB0, /dev/ttyS2 does not get it by default.
    if (mapped.count(number) == 0 && canonical == QStringLiteral("/dev/ttyS%1").arg(number - 1)) {
      numbers.insert(number);
    }
  }
  std::string names;
  for (const int number : numbers) {
    names += (names.empty() ? "COM" : ",COM") + std::to_string(number);
  }
  return names;
}

// Leaves out what is empty: a full line reads "NAME -> DEVICE  COM1,COM3", a device without a
// number just its path.
void PrintPort(const QString& path, const QString& target, const std::string& coms) {
  std::string line = path.toStdString();
  if (!target.isEmpty()) line += " -> " + target.toStdString();
  if (!coms.empty()) line += "  " + coms;
  std::printf("%s\n", line.c_str());
}

}  // namespace

int RunPorts(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Lists the serial ports of this machine: the names under /dev/serial/by-id with the\n"
      "devices they lead to, then the ttyS, ttyUSB and ttyACM devices that exist, each with\n"
      "the COM numbers that open it: those the [SerialPorts] section of Kalvoro.ini maps to it,\n"
      "and COM n for /dev/ttyS<n-1> where the section has no COM n. Ends with the section's\n"
      "entries whose device does not exist.\n"
      "Exit codes: 0 listed; 2 bad arguments or a settings file that cannot be read."));
  parser.addOption({QStringLiteral("ini"),
                    QStringLiteral("The settings file to read [SerialPorts] from. Default: the "
                                   "one the application next to krt reads."),
                    QStringLiteral("FILE")});
  if (!ParseArguments(parser, QStringLiteral("ports"), arguments)) return kExitOk;
  if (!parser.positionalArguments().isEmpty()) {
    throw UsageError(QStringLiteral("takes no arguments besides its options"));
  }
  // Decides how strict the checks below are, since only a file the user named can be a usage
  // error.
  const bool given = parser.isSet(QStringLiteral("ini"));
  const QString iniPath = given ? parser.value(QStringLiteral("ini")) : DefaultIni();
  std::string error;
  // Loaded before the checks, but nothing is printed or looked up until they have passed.
  const IniDocument ini = LoadIniFile(iniPath.toStdString(), &error);
  // A missing default file maps nothing; a file asked for by name must be there.
  if (given && QFileInfo(iniPath).isDir()) {
    // Tested apart from the check below, which would also refuse a folder, so that the message can
    // give the reason.
    throw UsageError(QStringLiteral("--ini: cannot read '%1': it is a folder").arg(iniPath));
  }
  if (given && (!error.empty() || !QFileInfo(iniPath).isFile())) {
    throw UsageError(QStringLiteral("--ini: cannot read '%1'").arg(iniPath));
  }
  const std::map<int, std::string> mapped = SerialPortsOf(ini);
  // Printed even when the default file is missing, so the user sees where settings were looked
  // for.
  std::printf("settings: %s\n", iniPath.toLocal8Bit().constData());

  const QDir byId(QStringLiteral("/dev/serial/by-id"));
  // The System filter is needed because these links lead to device nodes, not regular files. If
  // the folder does not exist, the list is empty and nothing is printed for it.
  for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
    PrintPort(link.absoluteFilePath(), Canonical(link.absoluteFilePath()),
              ComNames(link.absoluteFilePath(), mapped));
  }
  const QDir dev(QStringLiteral("/dev"));
  const QStringList patterns{QStringLiteral("ttyS*"), QStringLiteral("ttyUSB*"),
                             QStringLiteral("ttyACM*")};
  // System without Files takes device nodes and passes over regular files. Sorting is left to the
  // comparison below, since sorting by name would put ttyS10 before ttyS2.
  QFileInfoList devices = dev.entryInfoList(patterns, QDir::System, QDir::NoSort);
  // ttyS2 before ttyS10.
  std::sort(devices.begin(), devices.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const QString na = a.fileName();
    const QString nb = b.fileName();
    // Splits each name at its first digit: "ttyS10" becomes "ttyS" and 10. Prefixes are compared
    // first, so the kinds stay together, and then the numbers as numbers. A name without a digit
    // gives -1, for which left returns the whole name and the number counts as 0.
    const qsizetype da = na.indexOf(QRegularExpression(QStringLiteral("\\d")));
    const qsizetype db = nb.indexOf(QRegularExpression(QStringLiteral("\\d")));
    if (na.left(da) != nb.left(db)) return na.left(da) < nb.left(db);
    return na.mid(da).toInt() < nb.mid(db).toInt();
  });
  for (const QFileInfo& device : devices) {
    // The target stays empty, because the path is already the device itself.
    PrintPort(device.absoluteFilePath(), QString(), ComNames(device.absoluteFilePath(), mapped));
  }
  for (const auto& [number, path] : mapped) {
    // The check follows links, so an entry whose link leads nowhere is listed here too.
    if (!QFileInfo::exists(QString::fromStdString(path))) {
      std::printf("COM%d -> %s (does not exist)\n", number, path.c_str());
    }
  }
  return kExitOk;
}

}  // namespace kalvoro::krt
