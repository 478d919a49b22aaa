#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvoro {

// Byte strings as text: two lowercase hex digits per byte, no separators.
std::string ToHex(std::string_view bytes);

// The bytes that hex text names. Whitespace anywhere is ignored; digits may be either case.
// nullopt when a character is neither whitespace nor a hex digit, or the digit count is odd.
std::optional<std::string> FromHex(std::string_view text);

}  // namespace kalvoro
