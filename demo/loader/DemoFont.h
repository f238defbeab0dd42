// A 5x7 bitmap font for the demo's head-up display: upper-case letters, digits and a little
// punctuation (lower-case letters are drawn as capitals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace DemoGame {

// The seven rows of a glyph, bit 4 the leftmost pixel; a box for characters it lacks.
const std::uint8_t* Glyph(char32_t c);
// The character at offset in UTF-8 text, moving offset past it; a broken sequence counts as one
// unknown character.
char32_t NextChar(std::string_view utf8, std::size_t& offset);

} // namespace DemoGame
