// A 5x7 bitmap font for the demo's head-up display: upper-case letters, digits and a little
// punctuation (lower-case letters are drawn as capitals).
#pragma once

#include <cstdint>

namespace DemoGame {

// The seven rows of a glyph, bit 4 the leftmost pixel; a box for characters it lacks.
const std::uint8_t* Glyph(char32_t c);

} // namespace DemoGame
