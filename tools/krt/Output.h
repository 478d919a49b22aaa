#pragma once

// Everything krt prints goes through here: one JSON writer, one format for moments, one line at
// a time on stdout.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvoro::krt {

// TEXT as a JSON string: quotes, backslashes and control bytes escaped.
std::string JsonString(const std::string& text);

// One compact JSON object, its keys in the order they are added. Strings are UTF-8.
class JsonObject {
 public:
  JsonObject& Add(const char* key, int64_t value);
  JsonObject& Add(const char* key, const std::string& text);
  JsonObject& Add(const char* key, const std::vector<int64_t>& values);
  JsonObject& Add(const char* key, const std::vector<std::string>& texts);
  JsonObject& AddBool(const char* key, bool value);
  // A number with three decimals (seconds to the millisecond); null when there is none.
  JsonObject& AddSeconds(const char* key, std::optional<double> value);
  JsonObject& AddNull(const char* key);
  // The keys every object about a device carries: link and address ...
  JsonObject& AddDevice(const std::string& link, int64_t address);
  // ... and error (the link error code, 0 for none), error_name and error_text.
  JsonObject& AddError(uint16_t code);
  JsonObject& AddError(uint16_t code, const std::string& name, const std::string& text);
  std::string Text() const { return FText + "}"; }

 private:
  JsonObject& Key(const char* key);
  std::string FText = "{";
};

// Bytes as the packet log shows them (control bytes as "#" and their code), as UTF-8: bytes
// from 0x80 up are Latin-1 characters, one column each.
std::string PrintableText(const std::string& bytes);

// The moment now, local, in ISO 8601 with milliseconds and the UTC offset:
// "2026-12-15T11:42:59.123+01:00". Every moment krt prints has this form.
std::string TimeStamp();
// The same for a moment of the local wall clock given as a date-time value.
std::string TimeStamp(double dateTime);

// One line on stdout, flushed at once: whoever reads it may act on it while the command runs.
void PrintLine(const std::string& line);

}  // namespace kalvoro::krt
