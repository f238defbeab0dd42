// The controls of a skinned frame window: image buttons, labels, check boxes, hot-key boxes,
// combo boxes and progress bars. Every rectangle is (left, top, right, bottom) in the frame's
// client coordinates.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Messages.h"

#include <memory>

namespace Yalmo {

class Canvas;
class YalmoLauncherButton;

// Button kinds, as the button hook receives them.
inline constexpr int _BUTTON_CLOSE = 0;
inline constexpr int _BUTTON_MINIMIZE = 1;
inline constexpr int _BUTTON_USER = 2;

// Button states (also the index of the state's image).
inline constexpr int _STATE_NORMAL = 0;
inline constexpr int _STATE_HOVER = 1;
inline constexpr int _STATE_PRESSED = 2;

// "Inside" a control always means strictly inside its rectangle.
inline bool StrictlyInside(const Rect& rect, Point p) {
    return rect.mLeft < p.mX && p.mX < rect.mRight && rect.mTop < p.mY && p.mY < rect.mBottom;
}

struct FrameButton {
    int mKind = _BUTTON_USER;
    // The script object of a user button, held for the button's life.
    YalmoLauncherButton* mObject = nullptr;
    int mState = _STATE_NORMAL;
    Rect mRect;
    std::unique_ptr<Image> mImages[3];
    bool mHandCursor = false;

    // The image of the current state, or the normal image when that one is missing.
    const Image* CurrentImage() const;
    void Draw(Canvas& canvas) const;
};

struct FrameLabel {
    int mId = 0;
    Rect mRect;
    String mText;
    String mFont;
    int mFontSize = 12;
    _dword mColor = 0; // 0xRRGGBB
    int mAlign = 0;    // 0 left, 1 centre, 2 right; anything else counts as 0
    void Draw(Canvas& canvas) const;
};

struct FrameCheckBox {
    int mId = 0;
    Rect mRect;
    bool mInitial = false;
    WindowId mControl = 0;
};

// Hot-key boxes and combo boxes keep their font and the colour values the script gave; the
// colours are not used for drawing.
struct FrameEditBox {
    int mId = 0;
    Rect mRect;
    String mFont;
    int mFontSize = 12;
    _dword mColors[2] = {};
    WindowId mControl = 0;
};

struct FrameProgressBar {
    int mId = 0;
    Rect mRect;
    String mFont;
    _dword mColor = 0; // 0xRRGGBB
    int mFontSize = 12;
    int mAlign = 0;
    std::unique_ptr<Image> mFilled;
    std::unique_ptr<Image> mEmpty;
    float mValue = 0.0f; // 0.0 - 1.0

    // The filled image up to width x value and the empty image after it, both unscaled, and the
    // percentage text at the top.
    void Draw(Canvas& canvas) const;
};

// Text alignment of a label or bar from the script's value.
int SkinAlignment(int align);

} // namespace Yalmo
