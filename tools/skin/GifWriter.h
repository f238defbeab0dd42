// Writes an animated GIF from opaque RGB frames of one size, mapped onto a caller-given palette of
// up to 256 colours. Used for the launcher's loading animation, which gdk-pixbuf reads as a
// multi-frame image; our frames use few colours, so a fixed palette loses nothing visible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace YalmoSkin {

class GifWriter {
public:
    // palette: 0xRRGGBB values, at most 256.
    GifWriter(int width, int height, std::vector<uint32_t> palette);

    // pixels: width * height values 0x??RRGGBB (cairo's RGB24/ARGB32 layout, row stride width).
    void AddFrame(const uint32_t* pixels, int delayHundredths);
    // Writes the file (looping forever); false when it cannot be written.
    bool Save(const std::string& path) const;

private:
    uint8_t Nearest(uint32_t rgb) const;

    int mWidth;
    int mHeight;
    std::vector<uint32_t> mPalette;
    std::vector<std::vector<uint8_t>> mFrames;
    std::vector<int> mDelays;
};

} // namespace YalmoSkin
