/*
 * Turns the text of a device file into checked DeviceEntry values. ReadTextFile fetches the whole
 * text, and ReadDeviceFile takes it line by line, with LinkOf and Number for the link word and
 * AddressList for the address. The first mistake throws, so a caller gets either the complete list
 * or none. Some rules span lines: a device may appear once, and a serial port has one baud rate.
 */
#include "ClockDevices.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "Command.h"
#include "Values.h"

namespace kalvoro::krt {

namespace {

// A whole number in min..max written in decimal digits only; nullopt otherwise.
std::optional<int> Number(const QString& text, uint64_t min, uint64_t max) {
  const std::optional<uint64_t> value = Digits(text);
  if (!value || *value < min || *value > max) return std::nullopt;
  return static_cast<int>(*value);
}

// The link of a device file line; nullopt when it is none.
std::optional<DeviceLink> LinkOf(const QString& word, int defaultBaud) {
  DeviceLink link;
  // The prefix decides the kind; mid(7) below drops its seven characters.
  // \"serial:/dev/ttyS0@9600\" gives the device /dev/ttyS0 at 9600 baud, and without the @ part
  // defaultBaud applies.
  if (word.startsWith(QLatin1String("serial:"))) {
    link.kind = DeviceLink::kSerial;
    QString device = word.mid(7);
    link.baud = defaultBaud;
    if (const qsizetype at = device.lastIndexOf(QLatin1Char('@')); at >= 0) {
      const std::optional<int> baud = Number(device.mid(at + 1), 1, INT32_MAX);
      // Text after the last @ must be a baud rate; otherwise the whole link is refused rather than
      // taken as part of the device name.
      if (!baud) return std::nullopt;
      link.baud = *baud;
      device.truncate(at);
    }
    link.device = device.toStdString();
    return !device.isEmpty() ? std::optional(link) : std::nullopt;
  }
  // The last colon splits off the port, so a host may contain colons: \"::1:1001\" is host ::1,
  // port 1001. At 0 the host would be empty, and -1 means there is no colon.
  const qsizetype colon = word.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  link.host = word.left(colon).toStdString();
  const std::optional<int> port = Number(word.mid(colon + 1), 1, kMaxPort);
  if (!port) return std::nullopt;
  link.port = *port;
  return link;
}

}  // namespace

std::string ReadTextFile(const QString& option, const QString& path) {
  // \"-\" reads standard input to its end.
  if (path == QLatin1String("-")) {
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  const auto cannot = [&](const QString& why) {
    return UsageError(QStringLiteral("%1: cannot read '%2': %3").arg(option, path, why));
  };
  // Tested first because on Linux a folder can be opened like a file and fails only when read.
  if (QFileInfo(path).isDir()) throw cannot(QStringLiteral("it is a folder"));
  std::ifstream file(path.toStdString(), std::ios::binary);
  if (!file) throw cannot(QString::fromLocal8Bit(std::strerror(errno)));
  std::string text{std::istreambuf_iterator<char>(file), {}};
  if (file.bad()) throw cannot(QString::fromLocal8Bit(std::strerror(errno)));
  return text;
}

std::vector<DeviceEntry> ReadDeviceFile(const QString& path, TKRTMode defaultMode, int defaultBaud,
                                        bool broadcast) {
  const QString text = QString::fromUtf8(ReadTextFile(QStringLiteral("--devices"), path));
  std::vector<DeviceEntry> devices;
  std::set<std::pair<std::string, int>> seen;
  std::map<std::string, int> bauds;  // of each serial port named so far
  const QRegularExpression blanks(QStringLiteral("\\s+"));
  int lineNumber = 0;
  for (QString line : text.split(QLatin1Char('\n'))) {
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++lineNumber;
    // A # starts a comment anywhere in the line, even inside a word. A carriage return at the end
    // counts as blank and vanishes in the split below.
    line.truncate(line.indexOf(QLatin1Char('#')) < 0 ? line.size()
                                                     : line.indexOf(QLatin1Char('#')));
    const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    const QString where = QStringLiteral("--devices: %1 line %2").arg(path).arg(lineNumber);
    const auto bad = [&](const QString& why) {
      return UsageError(QStringLiteral("%1: %2").arg(where, why));
    };
    if (words.size() < 2 || words.size() > 3) {
      throw bad(
          QStringLiteral("expects HOST:PORT or serial:DEVICE[@BAUD], an address and krt or krtw"));
    }
    DeviceEntry entry;
    const std::optional<DeviceLink> link = LinkOf(words[0], defaultBaud);
    if (!link) {
      throw bad(QStringLiteral("the link is neither HOST:PORT with PORT 1..65535 nor "
                               "serial:DEVICE[@BAUD], not '%1'")
                    .arg(words[0]));
    }
    entry.link = *link;
    entry.mode = defaultMode;
    // The variant is settled before the address is checked, because the addresses allowed depend
    // on it.
    if (words.size() == 3) {
      const std::optional<TKRTMode> mode = VariantOf(words[2]);
      if (!mode) throw bad(QStringLiteral("the frame variant must be krt or krtw"));
      entry.mode = *mode;
    }
    const std::vector<uint32_t> address =
        AddressList(words[1], EngineAddressRule(entry.mode, broadcast), where);
    // AddressList also accepts lists and ranges, which a file line may not use.
    if (address.size() != 1) throw bad(QStringLiteral("one address per line"));
    entry.address = static_cast<int>(address.front());
    if (!seen.insert({entry.link.Name(), entry.address}).second) {
      throw bad(QStringLiteral("the same device is named twice"));
    }
    // emplace keeps the rate first stored under a name and returns that entry. After 9600, the
    // same port at 19200 compares unequal and throws; 9600 again passes.
    if (entry.link.kind == DeviceLink::kSerial &&
        bauds.emplace(entry.link.Name(), entry.link.baud).first->second != entry.link.baud) {
      throw bad(QStringLiteral("one serial port cannot run at two baud rates"));
    }
    devices.push_back(entry);
  }
  // A file of only blank lines and comments is an error, not an empty run.
  if (devices.empty()) throw UsageError(QStringLiteral("--devices: %1 names no device").arg(path));
  return devices;
}

}  // namespace kalvoro::krt
