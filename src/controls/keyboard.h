#pragma once

#include <cstdint>

// The quit key's character code.
inline constexpr std::int16_t KeyEscape = 27;

// Characters travel to the handler as signed 16-bit codes. A code point beyond
// that range is passed as the replacement character rather than truncated, so
// that no foreign character can alias a command or the quit key.
inline constexpr char32_t KeyReplacement = 0xFFFD;
std::int16_t KeyCode(char32_t Character);
