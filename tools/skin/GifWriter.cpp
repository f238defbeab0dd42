/*
 * Builds a looping animated GIF in memory and writes it to disk in one go. The constructor fixes
 * the palette at 256 entries, AddFrame reduces each pixel to a palette index and stores the result
 * with its delay, and Save turns the stored frames into headers, colour table and image data.
 * Pixel data passes through BitPacker as 9-bit literal codes, which is valid LZW that gains no
 * compression. mFrames and mDelays run in parallel, so entry f of one belongs to entry f of the
 * other.
 */
#include "GifWriter.h"

#include <cstdio>
#include <utility>

namespace YalmoSkin {

namespace {

constexpr int kMinCodeSize = 8;
constexpr int kClear = 1 << kMinCodeSize;
constexpr int kEnd = kClear + 1;
// Literal codes only, with a clear code before the decoder's table would reach 512 entries: the
// code width stays 9 bits, so no compressor is needed (frames are small).
constexpr int kLiteralsPerClear = 250;

// Packs codes lowest bit first, as GIF requires. Between calls mCount stays within 0 to 7:
// Put(256, 9) on an empty packer emits 0x00 and keeps one bit, then Put(5, 9) emits 0x0B and keeps
// two.
class BitPacker {
public:
    void Put(int code, int bits) {
        mAccumulator |= static_cast<uint32_t>(code) << mCount;
        mCount += bits;
        while (mCount >= 8) {
            mBytes.push_back(static_cast<uint8_t>(mAccumulator & 0xFF));
            mAccumulator >>= 8;
            mCount -= 8;
        }
    }
    std::vector<uint8_t> Finish() {
        if (mCount > 0) mBytes.push_back(static_cast<uint8_t>(mAccumulator & 0xFF));
        mAccumulator = 0;
        mCount = 0;
        return std::move(mBytes);
    }

private:
    std::vector<uint8_t> mBytes;
    uint32_t mAccumulator = 0;
    int mCount = 0;
};

void Put16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

} // namespace

GifWriter::GifWriter(int width, int height, std::vector<uint32_t> palette)
    : mWidth(width), mHeight(height), mPalette(std::move(palette)) {
    // Save announces a 256-entry table, so a short palette is padded with black and a long one is
    // cut.
    mPalette.resize(256, 0);
}

// Weighted squared distance over the whole palette, green counting most and blue least. The strict
// comparison keeps the lowest index when entries tie.
uint8_t GifWriter::Nearest(uint32_t rgb) const {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const int dr = r - static_cast<int>((mPalette[i] >> 16) & 0xFF);
        const int dg = g - static_cast<int>((mPalette[i] >> 8) & 0xFF);
        const int db = b - static_cast<int>(mPalette[i] & 0xFF);
        const long distance = 3L * dr * dr + 4L * dg * dg + 2L * db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

void GifWriter::AddFrame(const uint32_t* pixels, int delayHundredths) {
    std::vector<uint8_t> indices(static_cast<size_t>(mWidth) * mHeight);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = Nearest(pixels[i] & 0xFFFFFF);
    mFrames.push_back(std::move(indices));
    mDelays.push_back(delayHundredths);
}

bool GifWriter::Save(const std::string& path) const {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, mWidth);
    Put16(out, mHeight);
    out.push_back(0xF7); // global colour table of 256 entries, 8 bits per primary
    out.push_back(0);
    out.push_back(0);
    for (uint32_t rgb : mPalette) {
        out.push_back(static_cast<uint8_t>((rgb >> 16) & 0xFF));
        out.push_back(static_cast<uint8_t>((rgb >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(rgb & 0xFF));
    }
    // Application extension: loop forever.
    const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S', 'C', 'A', 'P',
                            'E',  '2',  '.',  '0', 0x03, 0x01, 0,   0,   0};
    out.insert(out.end(), loop, loop + sizeof(loop));
    for (size_t f = 0; f < mFrames.size(); ++f) {
        // Graphic control: each frame replaces the previous one whole, no transparency.
        const uint8_t control[] = {0x21, 0xF9, 0x04, 0x04};
        out.insert(out.end(), control, control + sizeof(control));
        Put16(out, mDelays[f]);
        out.push_back(0);
        out.push_back(0);
        out.push_back(0x2C);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, mWidth);
        Put16(out, mHeight);
        out.push_back(0);
        out.push_back(kMinCodeSize);
        BitPacker packer;
        // Starting at the limit makes the first code of each frame a clear. After a clear, 250
        // literals add 249 table entries, 258 to 506, so codes stay 9 bits wide.
        int sinceClear = kLiteralsPerClear;
        for (uint8_t index : mFrames[f]) {
            if (sinceClear == kLiteralsPerClear) {
                packer.Put(kClear, kMinCodeSize + 1);
                sinceClear = 0;
            }
            packer.Put(index, kMinCodeSize + 1);
            ++sinceClear;
        }
        packer.Put(kEnd, kMinCodeSize + 1);
        const std::vector<uint8_t> data = packer.Finish();
        // GIF data travels in blocks of at most 255 bytes, each led by its length and ended by a
        // zero length. 10411 bytes make 40 full blocks and one of 211.
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = data.size() - at < 255 ? data.size() - at : 255;
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose comes first so the file is closed even after a short write; it also reports errors
    // from the final flush.
    return std::fclose(file) == 0 && written;
}

} // namespace YalmoSkin
