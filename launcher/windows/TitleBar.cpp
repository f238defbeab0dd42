/*
 * Lays out, draws and tracks the items of the title bar. A full drawing pass walks a list in
 * order, advances x from one end and stores in each item the rectangle it was drawn in. Tracking
 * and single-item repaints rely on those rectangles, so a full pass has to come first and has to
 * be repeated when labels, images or the mode change the layout. The lists own their items and
 * keep them sorted by order value.
 */
#include "windows/TitleBar.h"

#include "Platform/Gui/Canvas.h"
#include "windows/FrameControls.h"
#include "windows/SkinImage.h"

#include <algorithm>

namespace Yalmo {

namespace {

// Hovering changes only the colour, never the font or size, so a label measured in the normal
// style also fits when highlighted.
TextStyle LabelStyle(const TitleBarStyle& style, bool hover) {
    TextStyle text;
    text.mFamily = style.mFont.IsEmpty() ? String(_DEFAULT_SKIN_FONT) : style.mFont;
    text.mPixelSize = style.mSize;
    text.mColor = SkinColor(hover ? style.mHoverColor : style.mColor);
    return text;
}

// An empty rectangle off the bar, given to items left out of a pass; DrawItem recognises it by its
// left and right edges.
const Rect kNotDrawn = {-100, -100, -100, -100};

// An item takes part when it has an image for its state or a label, in the current mode.
bool TakesPart(const TitleBarItem& item, int mode) {
    return (item.StateImage(item.ShownState()) != nullptr || !item.mLabel.IsEmpty()) && item.IsShownIn(mode);
}

// The size of the item's label in the label font (0, 0 without a label).
Point LabelSize(Canvas& canvas, const TitleBarItem& item, const TitleBarStyle& style) {
    return item.mLabel.IsEmpty() ? Point() : canvas.MeasureText(item.mLabel, LabelStyle(style, false));
}

// The width an item takes: its image and its label with the padding.
int WidthOf(const TitleBarItem& item, Point label) {
    const Image* image = item.StateImage(item.ShownState());
    return (image != nullptr ? image->Width() : 0) + (item.mLabel.IsEmpty() ? 0 : label.mX + _LABEL_PADDING);
}

// Draws the image at (x, y) and the label (of the measured size) after it; returns the drawn
// rectangle.
Rect DrawAt(Canvas& canvas, const TitleBarItem& item, int x, int y, const TitleBarStyle& style, Point label) {
    const Image* image = item.StateImage(item.ShownState());
    const int iw = image != nullptr ? image->Width() : 0, ih = image != nullptr ? image->Height() : 0;
    if (image != nullptr) canvas.DrawImage(*image, Rect::FromSize(x, y, iw, ih));
    const int lw = label.mX, lh = label.mY;
    if (!item.mLabel.IsEmpty()) {
        const bool hover = item.ShownState() != 0;
        const TextStyle text = LabelStyle(style, hover);
        // Without a hover backing of its own, a highlighted label uses the normal one. It is drawn
        // before the text, which would otherwise be covered.
        const Image* blur = hover && item.mBlurHover ? item.mBlurHover.get() : item.mBlur.get();
        if (blur != nullptr) canvas.DrawImage(*blur, Rect::FromSize(x + iw, y, lw + _LABEL_PADDING, ih));
        // Centred on the image's height.
        const int offset = ih > lh ? (ih - lh) / 2 : 0;
        canvas.DrawText(item.mLabel, text, Rect::FromSize(x + iw, y + offset, lw + _LABEL_PADDING, lh));
    }
    // The padding is left out of the rectangle: with x 10, an image 20 wide and a label 30 wide
    // the right edge is 60, although the layout moves on by the padding as well.
    return {x, y, x + iw + lw, y + std::max(ih, lh)};
}

} // namespace

// A state without its own image, or outside 0 to 2, falls back to image 0, so the result is null
// only when that one is missing too.
const Image* TitleBarItem::StateImage(int state) const {
    if (state >= 0 && state <= 2 && mImages[state]) return mImages[state].get();
    return mImages[0].get();
}

TitleBarItems::~TitleBarItems() {
    Clear();
}

void TitleBarItems::Clear() {
    for (TitleBarItem* item : mItems) delete item;
    mItems.Clear();
}

// Takes ownership of the item. Equal orders keep their order of insertion: adding 20 to 10, 20,
// 20, 30 steps back past 30 only and lands at index 3.
void TitleBarItems::Insert(TitleBarItem* item) {
    int at = mItems.Length();
    while (at > 0 && mItems[at - 1]->mOrder > item->mOrder) --at;
    mItems.Insert(item, at);
}

TitleBarItem* TitleBarItems::Find(int id) const {
    for (TitleBarItem* item : mItems) {
        if (item->mId == id) return item;
    }
    return nullptr;
}

void TitleBarItems::DrawLeftToRight(Canvas& canvas, int x, int y, const TitleBarStyle& style) {
    for (TitleBarItem* item : mItems) {
        if (!TakesPart(*item, style.mMode)) {
            // Resets the rectangle of an earlier pass, which would otherwise still react to the
            // pointer.
            item->mDrawn = kNotDrawn;
            continue;
        }
        x += style.mGap;
        const Point label = LabelSize(canvas, *item, style);
        item->mDrawn = DrawAt(canvas, *item, x, y, style, label);
        x += WidthOf(*item, label);
    }
}

// Here x is the right end, so the first item in the list ends up rightmost. The width is
// subtracted before drawing because DrawAt works from the left edge: from 200 with a gap of 4,
// widths 30 and 20 start at 166 and 142.
void TitleBarItems::DrawRightToLeft(Canvas& canvas, int x, int y, const TitleBarStyle& style) {
    for (TitleBarItem* item : mItems) {
        if (!TakesPart(*item, style.mMode)) {
            item->mDrawn = kNotDrawn;
            continue;
        }
        x -= style.mGap;
        const Point label = LabelSize(canvas, *item, style);
        x -= WidthOf(*item, label);
        item->mDrawn = DrawAt(canvas, *item, x, y, style, label);
    }
}

// Repaints one item in place, for a state change between full passes; its stored rectangle is not
// updated.
void TitleBarItems::DrawItem(Canvas& canvas, const TitleBarItem& item, const TitleBarStyle& style) {
    if (item.mDrawn.mLeft == -100 && item.mDrawn.mRight == -100) return;
    DrawAt(canvas, item, item.mDrawn.mLeft, item.mDrawn.mTop, style, LabelSize(canvas, item, style));
}

void TitleBarItems::CoverWithBlur(Canvas& canvas, const TitleBarItem& item) {
    if (item.mBlur) canvas.DrawImage(*item.mBlur, item.mDrawn);
}

// Returns the id of the item pressed, or -1. The draw callback must run the painting function
// before it returns, since that function refers to locals of this loop.
int TitleBarItems::Track(_dword message, Point& pointer, const TitleBarStyle& style, const ItemPainter& draw) {
    int pressed = -1;
    for (TitleBarItem* item : mItems) {
        // The mode is tested again because the rectangle may date from a pass made in another
        // mode.
        if (StrictlyInside(item->mDrawn, pointer) && item->IsShownIn(style.mMode)) {
            if (message == WM_NCLBUTTONDOWN) {
                pressed = item->mId;
            } else if (message == WM_NCMOUSEMOVE && item->ShownState() == 0) {
                // The low four bits hold the shown state and the high four are kept. Only a change
                // from state 0 gets here, so further moves over the same item do not repaint it.
                item->mState = static_cast<_byte>((item->mState & 0xF0) | ((item->mState & _ITEM_TOGGLED) ? 2 : 1));
                draw(item->mDrawn, [&](Canvas& canvas) { DrawItem(canvas, *item, style); });
            }
            // Moves the caller's pointer off the bar, so that later items, and any list tracked
            // next with the same point, find no hit and drop their highlight.
            pointer = {-200, -200};
        } else if (item->ShownState() != 0) {
            // Cleared even when the item is hidden in this mode, for example 0x12 to 0x10, so it
            // does not reappear highlighted; only a shown item is repainted.
            item->mState &= 0xF0;
            if (item->IsShownIn(style.mMode))
                draw(item->mDrawn, [&](Canvas& canvas) { DrawItem(canvas, *item, style); });
        }
    }
    return pressed;
}

} // namespace Yalmo
