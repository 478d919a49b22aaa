/*
 * Builds JSON text by appending to one string, with no tree in between. Each adder goes through
 * Key, which writes the comma, the quoted name and the colon, and then appends its value. The
 * adders return the object, so calls chain and the call order becomes the key order. Repeated
 * names are not looked for.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace kalvoro::krt {

namespace {

// Puts a comma before each item but the first, so an empty vector gives "[]" and {1, 2} gives
// "[1,2]".
template <typename T, typename Format>
std::string Array(const std::vector<T>& items, Format format) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + format(items[i]);
  return out + "]";
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte
    // below; unsigned, it is copied through unchanged.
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
  // The text starts as "{", so a size above 1 means that a key is already there.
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

JsonObject& JsonObject::AddBool(const char* key, bool value) {
  Key(key).FText += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddSeconds(const char* key, std::optional<double> value) {
  if (!value) return AddNull(key);
  char text[64];
  // No "-0.000" for a value that rounds to nothing.
  std::snprintf(text, sizeof text, "%.3f", std::fabs(*value) < 0.0005 ? 0.0 : *value);
  Key(key).FText += text;
  return *this;
}

JsonObject& JsonObject::AddNull(const char* key) {
  Key(key).FText += "null";
  return *this;
}

JsonObject& JsonObject::AddDevice(const std::string& link, int64_t address) {
  return Add("link", link).Add("address", address);
}

JsonObject& JsonObject::AddError(const JsonError& error) {
  return Add("error", error.code).Add("error_name", error.name).Add("error_text", error.text);
}

}  // namespace kalvoro::krt
