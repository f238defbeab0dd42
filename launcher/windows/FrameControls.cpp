/*
 * Draws a skinned frame's buttons, labels and progress bars onto a canvas from the state, images
 * and text they hold. Labels and bars share the default font fallback and the alignment mapping.
 */
#include "windows/FrameControls.h"

#include "Common/StringFormatter.h"
#include "Platform/Gui/Canvas.h"
#include "windows/SkinImage.h"

#include <algorithm>
#include <cmath>

namespace Yalmo {

int SkinAlignment(int align) {
    return align == 1 ? _ALIGN_CENTER : align == 2 ? _ALIGN_RIGHT : _ALIGN_LEFT;
}

const Image* FrameButton::CurrentImage() const {
    // Any state but hover or pressed counts as normal, and a missing image falls back to the
    // normal one; if that is null too, Draw paints nothing.
    const int state = mState == _STATE_HOVER || mState == _STATE_PRESSED ? mState : _STATE_NORMAL;
    return mImages[state] ? mImages[state].get() : mImages[_STATE_NORMAL].get();
}

void FrameButton::Draw(Canvas& canvas) const {
    if (const Image* image = CurrentImage()) canvas.DrawImage(*image, mRect);
}

void FrameLabel::Draw(Canvas& canvas) const {
    TextStyle style;
    style.mFamily = mFont.IsEmpty() ? String(_DEFAULT_SKIN_FONT) : mFont;
    style.mPixelSize = mFontSize;
    style.mColor = SkinColor(mColor);
    style.mAlign = SkinAlignment(mAlign);
    style.mWordWrap = true;
    canvas.DrawText(mText, style, mRect);
}

void FrameProgressBar::Draw(Canvas& canvas) const {
    const int width = mRect.Width(), height = mRect.Height();
    if (width <= 0 || height <= 0) return;
    // NaN becomes 0 first, since clamp would let it through and its conversion to int is
    // undefined.
    const float value = std::clamp(std::isnan(mValue) ? 0.0f : mValue, 0.0f, 1.0f);
    // Truncates: width 200 at 0.25 gives 50, so filled covers columns 0-49 and empty 50-199.
    const int split = static_cast<int>(static_cast<float>(width) * value);
    cairo_t* cr = canvas.Context();
    cairo_save(cr);
    cairo_rectangle(cr, mRect.mLeft, mRect.mTop, width, height);
    // The clip holds for the text too, until cairo_restore.
    cairo_clip(cr);
    if (mFilled && split > 0) canvas.DrawImagePart(*mFilled, {0, 0, split, height}, {mRect.mLeft, mRect.mTop});
    if (mEmpty && split < width)
        canvas.DrawImagePart(*mEmpty, {split, 0, width, height}, {mRect.mLeft + split, mRect.mTop});
    TextStyle style;
    style.mFamily = mFont.IsEmpty() ? String(_DEFAULT_SKIN_FONT) : mFont;
    style.mPixelSize = mFontSize;
    style.mColor = SkinColor(mColor);
    style.mAlign = SkinAlignment(mAlign);
    // Rounds, unlike split: 0.996 at width 100 fills 99 columns but reads 100%.
    canvas.DrawText(StringFormatter::FormatString(u"%3.0f%%", static_cast<double>(value) * 100.0), style, mRect);
    cairo_restore(cr);
}

} // namespace Yalmo
