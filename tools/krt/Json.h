#pragma once

// The one JSON writer of krt: compact objects, one per line. Plain C++, so that the fuzz target
// of krt decode needs nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvoro::krt {

// What a failure is, as every object about a device says it.
struct JsonError {
  uint16_t code = 0;  // the link error code, 0 for none
  std::string name;   // a stable English identifier: "no_answer", "invalid_clock", ...
  std::string text;   // the sentence
};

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
  JsonObject& AddError(const JsonError& error);
  std::string Text() const { return FText + "}"; }

 private:
  JsonObject& Key(const char* key);
  std::string FText = "{";
};

}  // namespace kalvoro::krt
