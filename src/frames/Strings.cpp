/*
 * Compares names, parses integers and converts entry lists, byte by byte and without the locale.
 * Trimming and both comma text functions share one test for blanks, so the writer quotes each
 * entry holding a blank or comma the reader would stop at.
 */
#include "frames/Strings.h"

#include <algorithm>
#include <charconv>

namespace kalvoro {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Blanks and control characters; bytes from 0x80 up belong to entries.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool LessText(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
    return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
  });
}

std::optional<int> ParseInteger(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // from_chars takes a minus sign but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The digits must reach the end: "12x" stops at the x and gives nullopt, and 2147483648 fails as
  // out of range for a 32-bit int.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string TrimEntry(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string CommaText(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& e = entries[i];
    if (std::none_of(e.begin(), e.end(),
                     [](char c) { return IsBlank(c) || c == ',' || c == '"'; })) {
      out += e;
      continue;
    }
    out += '"';
    for (char c : e) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Traced on a,,b: a is read and its comma passed; the next character is again a comma, so an entry
// of no characters is added; then b follows.
std::vector<std::string> ParseCommaText(std::string_view text) {
  std::vector<std::string> entries;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < text.size()) {
    std::string entry;
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          // Two quotes in a row stand for one: the first is skipped, the second appended below.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        entry += text[i];
      }
    } else {
      const size_t start = i;
      while (i < text.size() && !IsBlank(text[i]) && text[i] != ',') ++i;
      entry = std::string(text.substr(start, i - start));
    }
    entries.push_back(std::move(entry));
    skipBlanks();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skipBlanks();
    }
  }
  return entries;
}

}  // namespace kalvoro
