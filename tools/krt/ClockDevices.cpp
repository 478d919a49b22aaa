#include "ClockDevices.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdint>
#include <set>

#include "Command.h"

namespace kalvoro::krt {

namespace {

constexpr int kMaxPort = 65535;

// "krt" or "krtw"; nullopt otherwise.
std::optional<TKRTMode> Variant(const QString& word) {
  if (word == QLatin1String("krt")) return PMKRTOnly;
  if (word == QLatin1String("krtw")) return PMKRTWOnly;
  return std::nullopt;
}

// A whole number from 1 up written in decimal digits only, else 0.
int PositiveNumber(const QString& text) {
  const std::optional<qulonglong> digits = Digits(text);
  return digits && *digits <= INT32_MAX ? static_cast<int>(*digits) : 0;
}

// The link of a device file line; nullopt when it is none.
std::optional<DeviceLink> LinkOf(const QString& word, int defaultBaud) {
  DeviceLink link;
  bool ok = true;
  if (word.startsWith(QLatin1String("serial:"))) {
    link.kind = DeviceLink::kSerial;
    QString device = word.mid(7);
    link.baud = defaultBaud;
    if (const qsizetype at = device.lastIndexOf(QLatin1Char('@')); at >= 0) {
      link.baud = PositiveNumber(device.mid(at + 1));
      device.truncate(at);
      ok = link.baud > 0;
    }
    link.device = device.toStdString();
    return ok && !device.isEmpty() ? std::optional(link) : std::nullopt;
  }
  const qsizetype colon = word.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  link.host = word.left(colon).toStdString();
  link.port = PositiveNumber(word.mid(colon + 1));
  return link.port >= 1 && link.port <= kMaxPort ? std::optional(link) : std::nullopt;
}

}  // namespace

std::string DeviceLink::Name() const {
  switch (kind) {
    case kSerial:
      return "serial:" + device;
    case kListen:
      return "listen:" + (host.empty() ? std::string("0.0.0.0") : host) + ":" +
             std::to_string(port);
    case kDial:
      return "dial:" + host + ":" + std::to_string(port);
    case kTcp:
      break;
  }
  return "tcp:" + host + ":" + std::to_string(port);
}

std::vector<int> AddressList(const QString& text) {
  std::vector<int> addresses;
  std::set<int> seen;
  for (const QString& item : text.split(QLatin1Char(','))) {
    const int address = PositiveNumber(item);
    if (address <= 0 || !seen.insert(address).second) {
      throw UsageError(
          QStringLiteral("--address takes distinct addresses from 1 up, comma-separated, not '%1'")
              .arg(item));
    }
    addresses.push_back(address);
  }
  return addresses;
}

std::vector<DeviceEntry> ReadDeviceFile(const QString& path, TKRTMode defaultMode,
                                        int defaultBaud) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    throw UsageError(
        QStringLiteral("--devices: cannot read '%1': %2").arg(path, file.errorString()));
  }
  std::vector<DeviceEntry> devices;
  std::set<std::pair<std::string, int>> seen;
  int lineNumber = 0;
  while (!file.atEnd()) {
    ++lineNumber;
    QString line = QString::fromUtf8(file.readLine());
    line.truncate(line.indexOf(QLatin1Char('#')) < 0 ? line.size()
                                                     : line.indexOf(QLatin1Char('#')));
    const QStringList words =
        line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    const auto bad = [&](const char* why) {
      return UsageError(QStringLiteral("--devices: %1 line %2: %3")
                            .arg(path)
                            .arg(lineNumber)
                            .arg(QString::fromLatin1(why)));
    };
    if (words.size() < 2 || words.size() > 3) {
      throw bad("expects HOST:PORT or serial:DEVICE[@BAUD], an address and krt or krtw");
    }
    DeviceEntry entry;
    const std::optional<DeviceLink> link = LinkOf(words[0], defaultBaud);
    if (!link) throw bad("the link is neither HOST:PORT nor serial:DEVICE[@BAUD]");
    entry.link = *link;
    entry.address = PositiveNumber(words[1]);
    if (entry.address <= 0) throw bad("the address must be a whole number from 1 up");
    entry.mode = defaultMode;
    if (words.size() == 3) {
      const std::optional<TKRTMode> mode = Variant(words[2]);
      if (!mode) throw bad("the frame variant must be krt or krtw");
      entry.mode = *mode;
    }
    if (!seen.insert({entry.link.Name(), entry.address}).second) {
      throw bad("the same device is named twice");
    }
    for (const DeviceEntry& other : devices) {
      if (other.link.kind == DeviceLink::kSerial && other.link.Name() == entry.link.Name() &&
          other.link.baud != entry.link.baud) {
        throw bad("one serial port cannot run at two baud rates");
      }
    }
    devices.push_back(entry);
  }
  if (devices.empty()) throw UsageError(QStringLiteral("--devices: %1 names no device").arg(path));
  return devices;
}

}  // namespace kalvoro::krt
