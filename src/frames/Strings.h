#pragma once

// Text helpers of the settings frames and the settings file: names and list entries compare
// without regard to ASCII letter case, numbers are decimal, and lists travel as comma text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvoro {

// a and b are equal without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
// a sorts before b without regard to ASCII letter case.
bool LessText(std::string_view a, std::string_view b);

// A decimal integer in the int range, with an optional sign and leading blanks; nullopt for
// anything else (trailing characters, no digits, overflow).
std::optional<int> ParseInteger(std::string_view text);

// Blanks and control characters stripped from both ends.
std::string TrimEntry(std::string_view text);

// Entries separated by commas; an entry holding a space, a comma, a double quote or a control
// character is written in double quotes, each inner double quote doubled.
std::string CommaText(const std::vector<std::string>& entries);
// The reverse: blanks and control characters before an entry are skipped, a quoted entry ends
// at its closing quote, an unquoted one at a comma or at the first blank or control character
// ("a b" gives two entries). Two commas in a row give an empty entry; a trailing comma none.
std::vector<std::string> ParseCommaText(std::string_view text);

}  // namespace kalvoro
