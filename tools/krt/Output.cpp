#include "Output.h"

#include <QDateTime>
#include <QString>
#include <cstdio>

#include "log/Printable.h"

namespace kalvoro::krt {

namespace {

template <typename T, typename Format>
std::string Array(const std::vector<T>& items, Format format) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + format(items[i]);
  return out + "]";
}

std::string Now(const char* format) {
  return QDateTime::currentDateTime().toString(QString::fromLatin1(format)).toStdString();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::Key(const char* key) {
  if (FText.size() > 1) FText += ',';
  FText += JsonString(key) + ":";
  return *this;
}

JsonObject& JsonObject::Add(const char* key, int64_t value) {
  Key(key).FText += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(const char* key, const std::string& text) {
  Key(key).FText += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(const char* key, const std::vector<int64_t>& values) {
  Key(key).FText += Array(values, [](int64_t v) { return std::to_string(v); });
  return *this;
}

JsonObject& JsonObject::Add(const char* key, const std::vector<std::string>& texts) {
  Key(key).FText += Array(texts, JsonString);
  return *this;
}

JsonObject& JsonObject::AddNull(const char* key) {
  Key(key).FText += "null";
  return *this;
}

std::string PrintableText(const std::string& bytes) {
  const std::string printable = MakePrintable(bytes, true);
  return QString::fromLatin1(printable.data(), static_cast<qsizetype>(printable.size()))
      .toUtf8()
      .toStdString();
}

std::string TimeOfDay() {
  return Now("HH:mm:ss.zzz");
}

std::string TimeStampJson() {
  return Now("yyyy-MM-ddTHH:mm:ss.zzz");
}

std::string DateTimeNow() {
  return Now("yyyy-MM-dd HH:mm:ss.zzz");
}

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace kalvoro::krt
