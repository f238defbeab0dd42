/*
 * Draws the waiting screen of the game window: a centred animation with a percentage on it, or an
 * error text alone. Prepare starts the decode in the background, and TakeImage later moves the
 * finished image from the future into mImage, so a paint does not wait for a decode still running
 * on its thread. On a tick, Advance moves the frame and NeedsPaint tells whether Paint has
 * anything new to show. Release is the common reset, which both ways of loading run first.
 */
#include "game/LoadingDisplay.h"

#include "Common/ByteBuffer.h"
#include "Common/StringFormatter.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/ResourceArchive.h"

#include <algorithm>

namespace Yalmo {

namespace {

constexpr char16_t kPercentFont[] = u"Arial";
constexpr int kPercentSize = 10;
constexpr int kErrorSize = 15;
constexpr _dword kErrorColor = 0xFFE8E0D0;

} // namespace

void LoadingDisplay::Prepare() {
    Release();
    // Both buffers are shared with the decode's closure, which keeps them alive after this call
    // has returned.
    auto bytes = std::make_shared<ByteBuffer>();
    if (!LoadEmbeddedResource(u"", _LOADING_RESOURCE, *bytes) || bytes->Size() == 0) return;
    // Its double-density form, for HiDPI screens, when the program carries one.
    auto dense = std::make_shared<ByteBuffer>();
    if (!LoadEmbeddedResource(u"", Image::DoubleDensityName(_LOADING_RESOURCE), *dense)) dense->Clear();
    // Decoding two dozen frames takes tens of milliseconds that the main thread needs for
    // starting the game.
    // Without a thread to spare the decode is deferred to the first paint.
    mDecoding = std::async(std::launch::async | std::launch::deferred, [bytes, dense] {
        std::unique_ptr<Image> image = Image::Decode(bytes->Data(), bytes->Size());
        if (image && dense->Size() != 0) image->SetDoubleDensity(Image::Decode(dense->Data(), dense->Size()));
        return image;
    });
}

void LoadingDisplay::PrepareFrom(const void* data, std::size_t size) {
    Release();
    mImage = data != nullptr && size != 0 ? Image::Decode(data, size) : nullptr;
}

void LoadingDisplay::Release() {
    // A decode still running ends before its image goes.
    if (mDecoding.valid()) mDecoding.wait();
    mDecoding = {};
    mImage.reset();
    mFrameIndex = 0;
    mFrameTime = 0;
    // Window 0 makes the next NeedsPaint for a real window true, so the other remembered values
    // need no reset.
    mShownWindow = 0;
}

// get() leaves the future invalid, so the image is moved over once and later calls return mImage
// straight away.
Image* LoadingDisplay::TakeImage(bool wait) {
    // A deferred decode (no thread) runs here, on the first look.
    if (mDecoding.valid() && (wait || mDecoding.wait_for(std::chrono::seconds(0)) != std::future_status::timeout))
        mImage = mDecoding.get();
    return mImage.get();
}

bool LoadingDisplay::HasImage() {
    return TakeImage(true) != nullptr;
}

bool LoadingDisplay::NeedsPaint(WindowId window, float progress, StringPtr errorText) {
    const String percent = PercentText(progress);
    const bool image = TakeImage(false) != nullptr;
    // The image flag belongs to the comparison because a decode can end while frame and percentage
    // stand still; without it the finished image would wait for the next change.
    if (mShownWindow == window && mShownFrame == mFrameIndex && mShownPercent == percent && mShownError == errorText &&
        mShownImage == image)
        return false;
    mShownImage = image;
    mShownWindow = window;
    mShownFrame = mFrameIndex;
    mShownPercent = percent;
    mShownError = errorText;
    return true;
}

// Moves one frame at most per call and drops the surplus time: with 16 ms ticks the sum is 80
// after five and 96 after six, so the sixth moves on and counting restarts at 0.
void LoadingDisplay::Advance(_dword elapsedMs) {
    mFrameTime += elapsedMs;
    if (mFrameTime > _FRAME_MS) {
        mFrameTime = 0;
        mFrameIndex = (mFrameIndex + 1) % _FRAME_COUNT;
    }
}

String LoadingDisplay::PercentText(float progress) {
    return StringFormatter::FormatString(u"%3.0f%%", static_cast<double>(progress) * 100.0);
}

Rect LoadingDisplay::ImageRect(const Rect& client) const {
    if (mImage == nullptr) return {};
    const int w = mImage->Width(), h = mImage->Height();
    // An image wider than client overhangs evenly: width 300 in a client of 200 with left 0 gives
    // x = -50.
    const int x = client.mLeft + (client.Width() - w) / 2;
    const int y = client.mTop + (client.Height() - h) / 2;
    return Rect::FromSize(x, y, w, h);
}

void LoadingDisplay::Paint(Canvas& canvas, const Rect& client, float progress, StringPtr errorText) {
    canvas.FillRect(client, _BACKGROUND);
    if (!errorText.IsEmpty()) {
        TextStyle style;
        style.mPixelSize = kErrorSize;
        style.mColor = kErrorColor;
        style.mAlign = _ALIGN_CENTER;
        style.mWordWrap = true;
        style.mVerticalCenter = true;
        // Narrow windows get a smaller margin: 40 from a width of 320 up, but 20 at 160.
        const int margin = std::min(40, client.Width() / 8);
        canvas.DrawText(errorText, style, {client.mLeft + margin, client.mTop, client.mRight - margin, client.mBottom});
        return;
    }
    if (TakeImage(false) == nullptr) return;
    // An image with fewer frames keeps showing its last one.
    if (mFrameIndex < mImage->FrameCount()) mImage->SelectFrame(mFrameIndex);
    const Rect box = ImageRect(client);
    canvas.DrawImage(*mImage, box);
    TextStyle style;
    style.mFamily = kPercentFont;
    style.mPixelSize = kPercentSize;
    style.mColor = _TEXT_COLOR;
    style.mAlign = _ALIGN_CENTER;
    style.mVerticalCenter = true;
    canvas.DrawText(PercentText(progress), style, box);
}

} // namespace Yalmo
