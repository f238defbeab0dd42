/*
 * Turns the bytes of an image file into premultiplied 32-bit cairo surfaces, one per frame, and
 * reads pixels back from them. Decoding tries cairo's PNG reader first and hands whatever that
 * declines to a gdk-pixbuf loader, whose pixbufs are then painted into surfaces. For an animation
 * the frame count comes from walking the GIF blocks, and the frames from advancing an iterator
 * over a made-up clock. An image owns its frames and, optionally, a twice-as-large companion whose
 * selected frame is kept in step with its own.
 */
#include "Platform/Gui/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cstring>

namespace Yalmo {

namespace {

// Frames beyond this are not kept (an endless animation must not exhaust memory).
constexpr int _MAX_FRAMES = 256;

// The pixbuf stays the caller's. Painting through cairo converts its pixels to premultiplied form,
// and the SOURCE operator copies colour and alpha instead of blending them.
std::unique_ptr<ImageSurface> SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
    auto surface = ImageSurface::Create(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    if (!surface) return nullptr;
    cairo_t* cr = cairo_create(surface->Surface());
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface->Surface());
    return surface;
}

// The number of frames of a GIF file: gdk-pixbuf's iterator only knows time, not frame numbers,
// so the image blocks are counted here (walking the block structure with bounds checks).
int CountGifFrames(const unsigned char* data, std::size_t size) {
    // The signature and the logical screen descriptor fill the first 13 bytes; data that is
    // shorter or no GIF counts as 0 frames.
    if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return 0;
    std::size_t at = 13;
    // Bit 7 of the flags announces a global colour table of 3 * 2^(n+1) bytes, n being the low
    // three bits. With n = 7 that is 3 << 8 = 768 bytes, so the blocks begin at 781.
    if (data[10] & 0x80) at += 3u << ((data[10] & 7) + 1);
    auto skipSubBlocks = [&]() {
        while (at < size && data[at] != 0) at += data[at] + 1u;
        // Steps over the zero terminator. If the data ran out before one was found, this leaves
        // the position beyond size, which is how the caller recognises a truncated frame.
        ++at;
    };
    int frames = 0;
    while (at < size && frames < _MAX_FRAMES) {
        const unsigned char block = data[at++];
        if (block == 0x21) {
            ++at; // label
            skipSubBlocks();
        } else if (block == 0x2C) {
            // An image descriptor has 9 bytes after its introducer, the last holding the flags of
            // an optional local colour table.
            if (at + 9 > size) break;
            const unsigned char flags = data[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at; // LZW code size
            if (at > size) break;
            skipSubBlocks();
            if (at > size) break;
            ++frames;
        } else {
            // The trailer or an unknown block ends the walk; the frames found so far still count.
            break;
        }
    }
    return frames;
}

// PNG, by far the commonest skin format, is read by cairo straight into a premultiplied surface:
// gdk-pixbuf's loader costs a format lookup per image and two more passes over the pixels, which
// made up most of the launcher script's time.
std::unique_ptr<ImageSurface> DecodePng(const unsigned char* data, std::size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return nullptr;
    struct Reader {
        const unsigned char* mAt;
        std::size_t mLeft;
    } reader{data, size};
    cairo_surface_t* png = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* from = static_cast<Reader*>(closure);
            // Asking for more than is left fails the read, so a truncated PNG gives an error
            // status and no result here.
            if (length > from->mLeft) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, from->mAt, length);
            from->mAt += length;
            from->mLeft -= length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::unique_ptr<ImageSurface> result;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        // cairo keeps the file's bytes beside the pixels for its document backends.
        cairo_surface_set_mime_data(png, CAIRO_MIME_TYPE_PNG, nullptr, 0, nullptr, nullptr);
        // A pixel format other than the two handled leaves the result null, and Decode goes on to
        // gdk-pixbuf.
        if (cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32) {
            result = std::make_unique<ImageSurface>(png);
        } else if (cairo_image_surface_get_format(png) == CAIRO_FORMAT_RGB24) {
            // An image without alpha: the same words, opaque.
            const int width = cairo_image_surface_get_width(png), height = cairo_image_surface_get_height(png);
            result = ImageSurface::Create(width, height);
            if (result) {
                cairo_surface_t* target = result->Surface();
                cairo_surface_flush(target);
                const unsigned char* in = cairo_image_surface_get_data(png);
                unsigned char* out = cairo_image_surface_get_data(target);
                const std::size_t inStride = cairo_image_surface_get_stride(png);
                const std::size_t outStride = cairo_image_surface_get_stride(target);
                for (int y = 0; y < height; ++y) {
                    const auto* from = reinterpret_cast<const _dword*>(in + inStride * y);
                    auto* to = reinterpret_cast<_dword*>(out + outStride * y);
                    // RGB24 leaves the top byte undefined, so it is forced to full alpha:
                    // 0x00336699 becomes 0xFF336699.
                    for (int x = 0; x < width; ++x) to[x] = from[x] | 0xFF000000u;
                }
                // Cairo must be told that the pixels were written behind its back.
                cairo_surface_mark_dirty(target);
            }
        }
    }
    cairo_surface_destroy(png);
    return result;
}

} // namespace

std::unique_ptr<ImageSurface> ImageSurface::Create(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure, such as an excessive size, through a surface in an error state and
    // not through a null pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto result = std::make_unique<ImageSurface>(surface);
    // The ImageSurface holds its own reference by now, so this drops only the one from creation.
    cairo_surface_destroy(surface);
    return result;
}

ImageSurface::ImageSurface(cairo_surface_t* surface) : mSurface(cairo_surface_reference(surface)) {}

ImageSurface::~ImageSurface() {
    cairo_surface_destroy(mSurface);
}

int ImageSurface::Width() const {
    return cairo_image_surface_get_width(mSurface);
}
int ImageSurface::Height() const {
    return cairo_image_surface_get_height(mSurface);
}

// Undoes the premultiplication with rounding. The stored word 0x80400000 has alpha 128 and red 64;
// (64 * 255 + 64) / 128 = 128, giving 0x80800000. Alpha 0 returns early, which also avoids
// dividing by zero.
_dword ImageSurface::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(mSurface);
    const unsigned char* row =
        cairo_image_surface_get_data(mSurface) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(mSurface);
    _dword pixel;
    std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, 4);
    const _dword alpha = pixel >> 24;
    if (alpha == 0) return 0;
    auto channel = [alpha](_dword value) { return (value * 255 + alpha / 2) / alpha; };
    return (alpha << 24) | (channel((pixel >> 16) & 0xFF) << 16) | (channel((pixel >> 8) & 0xFF) << 8) |
           channel(pixel & 0xFF);
}

std::unique_ptr<Image> Image::Decode(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    if (auto png = DecodePng(static_cast<const unsigned char*>(data), size)) {
        auto image = std::make_unique<Image>();
        image->mFrames.push_back(std::move(png));
        return image;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
    // Closing is a statement of its own so that it happens even after a failed write; a loader has
    // to be closed before it is released.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The animation belongs to the loader, so it is not released here and the loader must live
    // until the frames are copied.
    GdkPixbufAnimation* animation = written && closed ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
    std::unique_ptr<Image> image;
    if (animation != nullptr) {
        image = std::make_unique<Image>();
        if (gdk_pixbuf_animation_is_static_image(animation)) {
            if (auto frame = SurfaceFromPixbuf(gdk_pixbuf_animation_get_static_image(animation))) {
                image->mFrames.push_back(std::move(frame));
            }
        } else {
            // Step through the frames on a virtual clock, one frame delay at a time.
            const int frames = std::max(1, CountGifFrames(static_cast<const unsigned char*>(data), size));
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GTimeVal time = {0, 0};
            GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &time);
            for (int i = 0; i < frames; ++i) {
                auto frame = SurfaceFromPixbuf(gdk_pixbuf_animation_iter_get_pixbuf(iter));
                if (!frame) break;
                image->mFrames.push_back(std::move(frame));
                const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
                // A negative delay means that the frame stays for good, so no other follows.
                if (delay < 0) break;
                // Delays are in milliseconds and the clock takes microseconds. A zero delay counts
                // as 10 ms, since the iterator would not move on if the clock stood still.
                g_time_val_add(&time, static_cast<glong>(delay > 0 ? delay : 10) * 1000);
                gdk_pixbuf_animation_iter_advance(iter, &time);
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(iter);
        }
        // A decoded image therefore has at least one frame, which the size and frame accessors
        // rely on when they index without a check.
        if (image->mFrames.empty()) image.reset();
    }
    g_object_unref(loader);
    return image;
}

String Image::DoubleDensityName(StringPtr name) {
    String result(name);
    const int dot = result.LastIndexOf(u'.');
    const int slash = std::max(result.LastIndexOf(u'/'), result.LastIndexOf(u'\\'));
    // A dot that starts the file name ("dir/.png") is no extension's.
    result.Insert(dot > slash + 1 ? dot : result.Length(), u"@2x");
    return result;
}

int Image::Width() const {
    return mFrames[mSelected]->Width();
}
int Image::Height() const {
    return mFrames[mSelected]->Height();
}

void Image::SelectFrame(int index) {
    if (index >= 0 && index < FrameCount()) mSelected = index;
    if (mDouble) mDouble->SelectFrame(index);
}

// The checks come before anything is stored, so a refused image is destroyed and an earlier
// companion stays. For a 10 x 10 frame, 20 x 20 passes and 20 x 19 does not.
bool Image::SetDoubleDensity(std::unique_ptr<Image> image) {
    if (!image || image->FrameCount() != FrameCount()) return false;
    for (int i = 0; i < FrameCount(); ++i) {
        if (image->mFrames[i]->Width() != 2 * mFrames[i]->Width() ||
            image->mFrames[i]->Height() != 2 * mFrames[i]->Height())
            return false;
    }
    // Frames may have been selected before the companion arrived, so it takes over the current
    // selection.
    image->SelectFrame(mSelected);
    mDouble = std::move(image);
    return true;
}

} // namespace Yalmo
