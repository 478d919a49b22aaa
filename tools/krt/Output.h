#pragma once

#include <cstdint>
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
  JsonObject& AddNull(const char* key);
  std::string Text() const { return FText + "}"; }

 private:
  JsonObject& Key(const char* key);
  std::string FText = "{";
};

// Bytes as the packet log shows them (control bytes as "#" and their code), as UTF-8: bytes
// from 0x80 up are Latin-1 characters, one column each.
std::string PrintableText(const std::string& bytes);

// The local time now: "HH:MM:SS.zzz" for text lines, "YYYY-MM-DDTHH:MM:SS.zzz" for JSON, and
// "YYYY-MM-DD HH:MM:SS.zzz" for a long-running service's lines.
std::string TimeOfDay();
std::string TimeStampJson();
std::string DateTimeNow();

// One line on stdout, flushed at once: whoever reads it may act on it while the command runs.
void PrintLine(const std::string& line);

}  // namespace kalvoro::krt
