// LoadingDisplay: what the game window shows until the loader module reports its first frame:
// the animated "IDR_LOADING" image centred in the window with the download percentage over it,
// on a dark background, or a message for the player when the game can not start.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Messages.h"

#include <future>
#include <memory>

namespace Yalmo {

class Canvas;

inline constexpr char16_t _LOADING_RESOURCE[] = u"IDR_LOADING";

class LoadingDisplay {
public:
    static constexpr _dword _BACKGROUND = 0xFF111111;
    static constexpr _dword _TEXT_COLOR = 0xFFFFFFFF;
    // The animation advances after more than this many milliseconds and wraps at this many
    // frames, whatever the image's own frame count.
    static constexpr _dword _FRAME_MS = 83;
    static constexpr int _FRAME_COUNT = 24;

    // Loads the image from the running program's resource "IDR_LOADING"; no resource, or bytes
    // that are no image, leave the display without image (a plain background). The frames are
    // decoded on a thread of their own, off the road to the game: until they are ready the
    // display paints the plain background.
    void Prepare();
    // The same from given image bytes, decoded at once.
    void PrepareFrom(const void* data, std::size_t size);
    void Release();
    // Waits for a running decode.
    bool HasImage();

    // Adds elapsed milliseconds; moves to the next frame (modulo 24) once more than 83 ms
    // gathered.
    void Advance(_dword elapsedMs);
    int GetFrameIndex() const { return mFrameIndex; }

    // True (and remembered) when the window, the frame, the percentage or the error text
    // differ from what was last asked for; a tick repaints only then.
    bool NeedsPaint(WindowId window, float progress, StringPtr errorText);

    // Fills client with the background, then draws the image's current frame centred with the
    // percentage centred on it; with an error text, draws that text instead.
    void Paint(Canvas& canvas, const Rect& client, float progress, StringPtr errorText);

    // "%3.0f%%" of progress * 100 (" 50%", "100%").
    static String PercentText(float progress);
    // Where the image goes in client: centred, top-left corner included.
    Rect ImageRect(const Rect& client) const;

private:
    // Takes the decoded image once the decode has ended; wait says whether to wait for it.
    Image* TakeImage(bool wait);

    std::unique_ptr<Image> mImage;
    std::future<std::unique_ptr<Image>> mDecoding;
    bool mShownImage = false;
    int mFrameIndex = 0;
    _dword mFrameTime = 0;
    WindowId mShownWindow = 0;
    int mShownFrame = -1;
    String mShownPercent;
    String mShownError;
};

} // namespace Yalmo
