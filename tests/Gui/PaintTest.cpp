// Painting into image surfaces, decoding images, regions and layered windows.
#include "HeadlessFixture.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Region.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace Yalmo::Test {
namespace {

// An encoded 4x2 image: the left half red, the right half blue (opaque).
std::string EncodeTwoColours(const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 2);
    // Rows may be padded beyond the 4*3 = 12 bytes of their pixels, so each row is found through
    // the stride.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = x < 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x < 2 ? 0 : 255;
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    // The option list ends with a null after the null error argument. JPEG is lossy, so it gets
    // the highest quality to keep the colours near the originals.
    const bool saved =
        format == std::string("jpeg")
            ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, "quality", "100", nullptr)
            : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
    // A failed save gives an empty string, which the format test asserts against. The bytes are
    // copied before the library's buffer is freed.
    std::string out = saved ? std::string(buffer, size) : std::string();
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// A 1x1 animated GIF with three frames: red, blue, red (palette index 0, 1, 0).
std::string ThreeFrameGif() {
    const unsigned char header[] = {'G',  'I', 'F', '8', '9', 'a',  1,    0,    1,    0,   0x80, 0,   0,
                                    0xFF, 0,   0,   0,   0,   0xFF, 0x21, 0xFF, 0x0B, 'N', 'E',  'T', 'S',
                                    'C',  'A', 'P', 'E', '2', '.',  '0',  3,    1,    0,   0,    0};
    std::string gif(reinterpret_cast<const char*>(header), sizeof(header));
    // Each frame is the same block except for one byte of image data, which the palette index
    // selects.
    for (int index : {0, 1, 0}) {
        const unsigned char frame[] = {0x21, 0xF9, 4, 0, 10, 0, 0,
                                       0,    0x2C, 0, 0, 0,  0, 1,
                                       0,    1,    0, 0, 2,  2, static_cast<unsigned char>(index == 0 ? 0x44 : 0x4C),
                                       0x01, 0};
        gif.append(reinterpret_cast<const char*>(frame), sizeof(frame));
    }
    gif.push_back(0x3B);
    return gif;
}

// A PNG file of the given rows (raw samples, no filter byte), with extra chunks (PLTE, tRNS)
// before the image data.
std::string EncodePng(int width, int height, int depth, int colourType, const std::vector<std::string>& rows,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // PNG stores its integers with the highest byte first, whatever the byte order of the machine.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The length counts the data alone, while the checksum covers the type and the data. An empty
    // chunk such as IEND therefore takes 4+4+0+4 = 12 bytes, which the cut and damage offsets
    // further down rely on.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body +
               be32(static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header = be32(width) + be32(height);
    // The three zeros are the standard compression method, the standard filter method and no
    // interlacing.
    header += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0};
    std::string raw;
    // Each row starts with filter type 0, meaning that its samples are stored unchanged.
    for (const std::string& row : rows) raw += '\0' + row;
    // The size starts as the upper bound for the buffer, and compress replaces it with the number
    // of bytes written. Without the resize below, the chunk would carry trailing zeros.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", header);
    // The extra chunks keep the order given, and a palette has to stand before the image data that
    // refers to it.
    for (const auto& [type, data] : extra) png += chunk(type, data);
    return png + chunk("IDAT", packed) + chunk("IEND", "");
}

// The premultiplied ARGB words gdk-pixbuf decodes the bytes to, rounded as cairo rounds.
std::vector<_dword> PixbufWords(const std::string& bytes) {
    // This is the reference decoder of the PNG test. An empty result means that gdk-pixbuf refused
    // the bytes, and the caller expects Image::Decode to refuse the same ones.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    std::vector<_dword> words;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf, so the pixels are read before the loader is released and the
        // pixbuf is not released separately.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Divides by 255 with rounding, using shifts only. For alpha 128 and value 255, t is
        // 32640+128 = 32768, then (128+32768) >> 8 gives 128. The comparison in the PNG test is
        // exact, so any other rounding would make it fail.
        auto multiply = [](_dword alpha, _dword value) {
            const _dword t = alpha * value + 0x80;
            return ((t >> 8) + t) >> 8;
        };
        for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                // Without an alpha channel the pixel is opaque, and multiplying by 255 returns
                // each sample unchanged.
                const _dword a = channels == 4 ? p[3] : 255;
                words.push_back(a << 24 | multiply(a, p[0]) << 16 | multiply(a, p[1]) << 8 | multiply(a, p[2]));
            }
        }
    } else {
        // A loader has to be closed before its last reference goes, also when the write failed and
        // the close above was never reached.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return words;
}

// Reads the image's pixels in the same row order and word layout as PixbufWords, so the two
// vectors can be compared directly.
std::vector<_dword> SurfaceWords(const ImageSurface& image) {
    cairo_surface_t* surface = image.Surface();
    // Flushing completes pending drawing before the memory is read directly.
    cairo_surface_flush(surface);
    std::vector<_dword> words;
    for (int y = 0; y < image.Height(); ++y) {
        // Rows are stepped by the stride in bytes and only Width() words are taken, which leaves
        // padding out of the result.
        const auto* row = reinterpret_cast<const _dword*>(cairo_image_surface_get_data(surface) +
                                                          y * cairo_image_surface_get_stride(surface));
        words.insert(words.end(), row, row + image.Width());
    }
    return words;
}

// Compares the four bytes of a colour one by one, since a difference of the whole words would mix
// channels. With tolerance 1, 0xFF007F00 and 0xFF008000 are near, though the words differ by
// 0x100.
bool Near(_dword actual, _dword expected, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        if (std::abs(a - e) > tolerance) return false;
    }
    return true;
}

using PaintTest = HeadlessGuiTest;

TEST_F(PaintTest, WindowPaintingProducesTheComposition) {
    const std::string png = EncodeTwoColours("png");
    const auto image = Image::Decode(png.data(), png.size());
    ASSERT_TRUE(image);
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 40, 20), WS_POPUP | WS_VISIBLE, 0, [&](WindowId w) {
        Canvas* canvas = Gui::BeginPaint(w);
        // A failed assertion here returns from this callback only; the test body goes on and fails
        // on the pixels.
        ASSERT_NE(canvas, nullptr);
        canvas->FillRect(Rect::FromSize(0, 0, 40, 20), 0xFF00FF00);
        // Half-transparent black over green gives dark green.
        canvas->FillRect(Rect::FromSize(0, 0, 10, 10), 0x80000000);
        // The 4x2 image stretched over the right half: red then blue.
        canvas->DrawImage(*image, Rect::FromSize(20, 0, 20, 20));
    });
    // A canvas is given out only while WM_PAINT is being handled, even though the new window still
    // waits for its first paint.
    EXPECT_EQ(Gui::BeginPaint(window), nullptr);
    Gui::UpdateWindow(window);
    EXPECT_EQ(mBackend->PaintCount(window), 1);
    // Black at alpha 0x80 leaves 255-128 = 127 of the green, which is 0x7F; one step is allowed
    // for rounding.
    EXPECT_TRUE(Near(mBackend->PixelAt(window, 5, 5), 0xFF007F00, 1));
    EXPECT_EQ(mBackend->PixelAt(window, 15, 15), 0xFF00FF00u);
    // Stretched five times, the image changes from red to blue at x 30. Columns 22 and 38 are well
    // away from that seam, where scaling may blend the colours.
    EXPECT_EQ(mBackend->PixelAt(window, 22, 10), 0xFFFF0000u);
    EXPECT_EQ(mBackend->PixelAt(window, 38, 10), 0xFF0000FFu);

    // Nothing is repainted until the window is invalidated; then the pump's dispatch paints it.
    Gui::UpdateWindow(window);
    EXPECT_EQ(mBackend->PaintCount(window), 1);
    Gui::InvalidateRect(window);
    Message message;
    // The paint is done within PeekMessage itself: the count rises although DispatchMessage is not
    // called.
    Gui::PeekMessage(message);
    EXPECT_EQ(mBackend->PaintCount(window), 2);
}

TEST_F(PaintTest, TextIsDrawnInsideItsBoxAtItsAlignment) {
    auto surface = ImageSurface::Create(200, 40);
    ASSERT_TRUE(surface);
    // Counts dark pixels, not columns, in the given range of x. A pixel counts when it is more
    // than half opaque and its blue is low, which on a white ground picks out black text.
    auto darkColumns = [&](int fromX, int toX) {
        int dark = 0;
        for (int x = fromX; x < toX; ++x) {
            for (int y = 0; y < 40; ++y) {
                const _dword p = surface->PixelAt(x, y);
                if ((p >> 24) > 0x80 && (p & 0xFF) < 0x80) ++dark;
            }
        }
        return dark;
    };
    struct Case {
        int mAlign;
        bool mLeftInk, mRightInk;
    };
    for (const Case& c : {Case{_ALIGN_LEFT, true, false}, Case{_ALIGN_RIGHT, false, true}}) {
        SCOPED_TRACE(c.mAlign);
        Canvas canvas(*surface);
        // Both cases share one surface, so it is whitened first, or the ink of the left-aligned
        // text would still be there for the right-aligned one.
        canvas.ClearRect(Rect::FromSize(0, 0, 200, 40), 0xFFFFFFFF);
        TextStyle style;
        style.mFamily = u"Sans";
        style.mPixelSize = 14;
        style.mAlign = c.mAlign;
        style.mColor = 0xFF000000;
        canvas.DrawText(u"Ctrl + Alt", style, Rect::FromSize(0, 0, 200, 40));
        // Only the outer 60 columns on each side are examined. The text has to be narrow enough to
        // leave the opposite side blank.
        EXPECT_EQ(darkColumns(0, 60) > 0, c.mLeftInk);
        EXPECT_EQ(darkColumns(140, 200) > 0, c.mRightInk);
    }
    // Markup is never interpreted: the tags are measured as text.
    Canvas canvas(*surface);
    TextStyle style;
    // As text the string has eight characters, while as markup it would measure about as wide as a
    // single x. The factor of 3 tells the two apart in whatever font is found.
    EXPECT_GT(canvas.MeasureText(u"<b>x</b>", style).mX, canvas.MeasureText(u"x", style).mX * 3);
    // Word wrap breaks a long text into several lines within the width.
    style.mWordWrap = true;
    // The width of 40 forces line breaks, which show as a greater height than that of one line.
    EXPECT_GT(canvas.MeasureText(u"one two three four five six", style, 40).mY, canvas.MeasureText(u"one", style).mY);
}

TEST_F(PaintTest, ImagesDecodeInEveryFormatTheSkinUses) {
    for (const char* format : {"png", "bmp", "jpeg"}) {
        SCOPED_TRACE(format);
        const std::string bytes = EncodeTwoColours(format);
        ASSERT_FALSE(bytes.empty());
        const auto image = Image::Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Width(), 4);
        EXPECT_EQ(image->Height(), 2);
        EXPECT_EQ(image->FrameCount(), 1);
        // The wide tolerance is for JPEG, which does not keep colours exactly; the same check then
        // serves all three formats.
        EXPECT_TRUE(Near(image->Frame().PixelAt(0, 0), 0xFFFF0000, 40));
        EXPECT_TRUE(Near(image->Frame().PixelAt(3, 1), 0xFF0000FF, 40));
    }
    const std::string gif = ThreeFrameGif();
    const auto animation = Image::Decode(gif.data(), gif.size());
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->FrameCount(), 3);
    const _dword expected[] = {0xFFFF0000, 0xFF0000FF, 0xFFFF0000};
    for (int i = 0; i < 3; ++i) {
        // SelectFrame changes what Frame() returns, so each frame is selected before its pixel is
        // read.
        animation->SelectFrame(i);
        EXPECT_EQ(animation->Frame().PixelAt(0, 0), expected[i]) << i;
    }
    // The index is past the end, and the selection stays at 2, which is both the last frame and
    // the one already selected by the loop.
    animation->SelectFrame(7);
    EXPECT_EQ(animation->SelectedFrame(), 2);

    // The signature is right but no chunk follows, so recognising the format is not enough for the
    // decoder to succeed.
    const std::string broken = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";
    EXPECT_FALSE(Image::Decode(broken.data(), broken.size()));
    EXPECT_FALSE(Image::Decode(nullptr, 0));
}

// PNG files of every colour type and depth give the pixels gdk-pixbuf gives them, as do the
// launcher's own skin images, whole or cut short; damaged ones give nothing.
TEST_F(PaintTest, PngImagesDecodeToTheSamePixelsAsGdkPixbufGivesThem) {
    auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (int v : values) out.push_back(static_cast<char>(v));
        return out;
    };
    // Each case stresses another conversion. The palette has three colours but only two alpha
    // values, so the third stays opaque. The 16-bit pixel has to be reduced to 8 bits per channel.
    // The byte 0x1B of the last case is binary 00 01 10 11, four grey samples from 0 to 3.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"rgba", EncodePng(3, 2, 8, 6,
                           {bytes({255, 0, 0, 255, 0, 255, 0, 128, 10, 20, 30, 0}),
                            bytes({1, 2, 3, 1, 200, 100, 50, 77, 255, 255, 255, 254})})},
        {"rgb", EncodePng(2, 2, 8, 2, {bytes({255, 0, 0, 0, 255, 0}), bytes({0, 0, 255, 12, 34, 56})})},
        {"grey", EncodePng(3, 1, 8, 0, {bytes({0, 128, 255})})},
        {"grey+alpha", EncodePng(2, 1, 8, 4, {bytes({200, 100, 50, 255})})},
        {"palette+tRNS", EncodePng(3, 1, 8, 3, {bytes({0, 1, 2})},
                                   {{"PLTE", bytes({255, 0, 0, 0, 255, 0, 0, 0, 255})}, {"tRNS", bytes({255, 64})}})},
        {"rgba16", EncodePng(1, 1, 16, 6, {bytes({0xFF, 0x10, 0x80, 0x20, 0x00, 0xFF, 0x80, 0x00})})},
        {"grey2", EncodePng(4, 1, 2, 0, {bytes({0x1B})})},
    };
    std::vector<std::pair<std::string, std::string>> files(cases.begin(), cases.end());
    for (const char* name : {"bg.png", "bg_top_l.png", "close1.png", "plugin1_ok1.png"}) {
        // The file is opened as binary so that its bytes arrive unchanged.
        std::ifstream in(std::string(YALMO_TEST_SKIN_DIR) + "/" + name, std::ios::binary);
        files.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    for (const auto& [name, png] : files) {
        SCOPED_TRACE(name);
        const std::vector<_dword> expected = PixbufWords(png);
        // The reference has to decode the whole file first, or the comparison below would have
        // nothing to measure against.
        ASSERT_FALSE(expected.empty());
        const auto image = Image::Decode(png.data(), png.size());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->FrameCount(), 1);
        // Every word has to match, with no tolerance. Comparing inside EXPECT_TRUE keeps a failure
        // from printing whole images.
        EXPECT_TRUE(SurfaceWords(image->Frame()) == expected);
        // Cut short, it gives what gdk-pixbuf makes of it: nothing, or the rows that arrived.
        for (const std::size_t cut : {std::size_t(40), png.size() / 2, png.size() - 13}) {
            // The signature and the IHDR chunk take 8+25 = 33 bytes, so a cut at 40 ends early in
            // the next chunk. In the images built here, dropping 13 bytes removes the 12 of IEND
            // and the last checksum byte of the image data.
            const std::string part = png.substr(0, cut);
            const std::vector<_dword> partial = PixbufWords(part);
            const auto decoded = Image::Decode(part.data(), part.size());
            // Both decoders have to agree on whether there is a picture at all before their pixels
            // are compared.
            EXPECT_EQ(decoded != nullptr, !partial.empty()) << cut;
            if (decoded) {
                EXPECT_TRUE(SurfaceWords(decoded->Frame()) == partial) << cut;
            }
        }
        // With a byte of its data changed it is refused.
        std::string damaged = png;
        // In the images built here the file ends with 12 bytes of IEND, preceded by 4 of checksum,
        // so the twentieth byte from the end is still image data. The exclusive or always changes
        // it, and the chunk's checksum no longer fits.
        damaged[damaged.size() - 20] ^= 0x55;
        EXPECT_FALSE(Image::Decode(damaged.data(), damaged.size()));
    }
}

// Builds a 32-byte header of eight words followed by the rectangles. Header size, type and count
// are written as given, without being checked against the rectangles, so that a test can make them
// contradict the data.
std::string RegionData(std::uint32_t headerSize, std::uint32_t type, std::uint32_t count,
                       std::initializer_list<std::int32_t> rects) {
    std::string out;
    // Writes the lowest byte first: 32 becomes 20 00 00 00 in hexadecimal.
    auto put = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(headerSize);
    put(type);
    put(count);
    // Four numbers make a rectangle of 16 bytes, so twelve numbers give 12/4*16 = 48.
    put(static_cast<std::uint32_t>(rects.size() / 4 * 16));
    for (int i = 0; i < 4; ++i) put(0); // bounds (not trusted)
    for (std::int32_t v : rects) put(static_cast<std::uint32_t>(v));
    return out;
}

TEST_F(PaintTest, RegionDataIsCheckedBeforeItIsUsed) {
    // The third rectangle, 9,9 to 1,1, is inverted but still included in the count of 3, so the
    // block as a whole is well formed.
    const std::string good = RegionData(32, 1, 3, {0, 0, 10, 10, 20, 0, 30, 5, 9, 9, 1, 1});
    const auto region = Region::FromRegionData(good.data(), good.size());
    ASSERT_TRUE(region);
    EXPECT_TRUE(region->Contains({5, 5}));
    EXPECT_TRUE(region->Contains({25, 2}));
    EXPECT_FALSE(region->Contains({15, 5}));
    // This point lies inside the bounds of the region but below the second rectangle, which ends
    // at y 5, so Contains has to look at the rectangles themselves.
    EXPECT_FALSE(region->Contains({25, 7}));
    // The inverted rectangle is skipped rather than widening the region.
    EXPECT_EQ(region->Bounds(), (Rect{0, 0, 30, 10}));

    struct Bad {
        const char* mName;
        std::string mData;
    };
    // Each entry breaks one rule. The huge count is chosen for overflow: 32 + 0xFFFFFFFF*16 wraps
    // to 16 in 32 bits, which would seem to fit into the 48 bytes present. The cut header has 20
    // of its 32 bytes.
    const Bad bad[] = {
        {"count beyond the data", RegionData(32, 1, 2, {0, 0, 10, 10})},
        {"huge count", RegionData(32, 1, 0xFFFFFFFF, {0, 0, 10, 10})},
        {"wrong header size", RegionData(40, 1, 1, {0, 0, 10, 10})},
        {"wrong type", RegionData(32, 2, 1, {0, 0, 10, 10})},
        {"cut header", RegionData(32, 1, 0, {}).substr(0, 20)},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(Region::FromRegionData(b.mData.data(), b.mData.size())) << b.mName;
    }

    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 30, 10));
    EXPECT_TRUE(Gui::SetWindowRegion(window, region.get()));
    EXPECT_TRUE(mBackend->HasRegion(window));
    // A null region removes the one set before.
    EXPECT_TRUE(Gui::SetWindowRegion(window, nullptr));
    EXPECT_FALSE(mBackend->HasRegion(window));
}

// A one-colour PNG image.
std::string OneColourPng(int width, int height, _dword colour) {
    // The colour is read as red, green and blue from its lower three bytes, and the top byte is
    // ignored. One row is built and repeated for the full height.
    std::string row;
    for (int x = 0; x < width; ++x)
        row += {static_cast<char>(colour >> 16), static_cast<char>(colour >> 8), static_cast<char>(colour)};
    return EncodePng(width, height, 8, 2, std::vector<std::string>(height, row));
}

TEST_F(PaintTest, DoubleDensityNamesGoBeforeTheExtension) {
    // The mark goes before the last dot of the final path part. A dot in a directory name does not
    // count, nor does one that begins the file name, so dir/.png gets the mark at its end.
    const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"title.png", u"title@2x.png"},         {u"skin/a.b.png", u"skin/a.b@2x.png"},
        {u"IDR_LOADING", u"IDR_LOADING@2x"},     {u"dir.v2/button", u"dir.v2/button@2x"},
        {u"skin\\old.bmp", u"skin\\old@2x.bmp"}, {u"dir/.png", u"dir/.png@2x"},
    };
    for (const auto& [name, dense] : names) EXPECT_EQ(Image::DoubleDensityName(name), StringPtr(dense));
}

// A skin image drawn where a logical pixel is two device pixels comes from its double-density
// form (sharp); elsewhere, and without one, from the image itself.
TEST_F(PaintTest, DoubleDensityFormIsDrawnOnScaledTargetsOnly) {
    // The two forms differ in colour, red for plain and blue for dense, so a single pixel tells
    // which one was drawn.
    const std::string plain = OneColourPng(4, 2, 0xFF0000), dense = OneColourPng(8, 4, 0x0000FF);
    auto image = Image::Decode(plain.data(), plain.size());
    ASSERT_NE(image, nullptr);
    // Twice the height of the 4x2 image but not twice its width, so both dimensions have to match.
    const std::string wrong = OneColourPng(6, 4, 0x00FF00);
    EXPECT_FALSE(image->SetDoubleDensity(Image::Decode(wrong.data(), wrong.size()))) << "not twice the size";
    EXPECT_FALSE(image->SetDoubleDensity(nullptr));
    EXPECT_EQ(image->DoubleDensity(), nullptr);
    ASSERT_TRUE(image->SetDoubleDensity(Image::Decode(dense.data(), dense.size())));
    EXPECT_EQ(image->Width(), 4) << "sizes stay the plain image's";

    struct Case {
        int mScale;
        _dword mColour;
    };
    // At scale 3 the dense form is used as well, although it is then enlarged.
    for (const Case& c : {Case{1, 0xFFFF0000u}, Case{2, 0xFF0000FFu}, Case{3, 0xFF0000FFu}}) {
        SCOPED_TRACE(c.mScale);
        auto target = ImageSurface::Create(10 * c.mScale, 10 * c.mScale);
        {
            // The canvas lives in its own block, so it is finished before the target's pixels are
            // read.
            Canvas canvas(*target, c.mScale);
            EXPECT_DOUBLE_EQ(canvas.DeviceScale(), c.mScale);
            canvas.DrawImage(*image, Rect::FromSize(0, 0, 4, 2));
            // The source rectangle is given in pixels of the plain image at every scale, so the
            // caller need not know which form is drawn.
            canvas.DrawImagePart(*image, Rect::FromSize(1, 0, 2, 2), {5, 5});
        }
        // At scale 2 the 4x2 destination covers device pixels up to 7,3, the point checked here,
        // and the next line finds 8,0 untouched.
        EXPECT_EQ(target->PixelAt(4 * c.mScale - 1, 2 * c.mScale - 1), c.mColour);
        EXPECT_EQ(target->PixelAt(4 * c.mScale, 0), 0u) << "nothing beyond the destination";
        // The part: logical (5, 5) to (7, 7), all of it covered.
        EXPECT_EQ(target->PixelAt(5 * c.mScale, 5 * c.mScale), c.mColour);
        EXPECT_EQ(target->PixelAt(7 * c.mScale - 1, 7 * c.mScale - 1), c.mColour);
        // The end of the part is exclusive: at scale 2 it covers 10 to 13 in both directions, and
        // 14,14 stays empty.
        EXPECT_EQ(target->PixelAt(7 * c.mScale, 7 * c.mScale), 0u);
    }
}

TEST_F(PaintTest, LayeredWindowShowsItsImageWithAlpha) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 20, 20), WS_POPUP | WS_VISIBLE);
    auto image = ImageSurface::Create(20, 20);
    {
        Canvas canvas(*image);
        canvas.FillRect(Rect::FromSize(0, 0, 20, 20), 0xFF0000FF);
        // ClearRect replaces pixels where FillRect blends over them. Filling with a fully
        // transparent colour would leave the blue as it was.
        canvas.ClearRect(Rect::FromSize(5, 5, 10, 10), 0x00000000);
        canvas.ClearRect(Rect::FromSize(0, 0, 2, 2), 0x80FF0000);
    }
    ASSERT_TRUE(Gui::UpdateLayeredWindow(window, *image));
    // The window was created without the layered style, so the update itself has to set it.
    EXPECT_NE(Gui::GetExStyle(window) & WS_EX_LAYERED, 0u);
    // The image shows at once, with no message pumped in between.
    EXPECT_EQ(mBackend->PixelAt(window, 1, 18), 0xFF0000FFu);
    EXPECT_EQ(mBackend->PixelAt(window, 10, 10), 0u);
    // The red reads back as full 0xFF beside an alpha of 0x80, so the expected value is not scaled
    // by alpha; the tolerance of 2 covers rounding.
    EXPECT_TRUE(Near(mBackend->PixelAt(window, 1, 1), 0x80FF0000, 2));
}

} // namespace
} // namespace Yalmo::Test
