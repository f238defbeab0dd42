// Title-bar items of the main window's custom title bar: menu items and system buttons drawn
// from images with an optional label, shown by the window state, with hover tracking that sends
// their command on a press.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Messages.h"

#include <functional>
#include <memory>

namespace Yalmo {

class Canvas;

// Window modes of the title bar and the bits of an item's mode mask.
inline constexpr int _MODE_MAXIMIZED = 1;
inline constexpr int _MODE_NORMAL = 2;
inline constexpr _byte _MASK_ALWAYS = 255;
inline constexpr _byte _MASK_NOT_MAXIMIZED = 254;
inline constexpr _byte _MASK_ONLY_MAXIMIZED = 253;
// State bits: the low four bits are the shown state (0 normal, 1 hover, 2 hover of a toggled
// item); bit 4 marks a toggled item, whose hover shows the pressed image.
inline constexpr _byte _ITEM_TOGGLED = 0x10;
// Room added after a label.
inline constexpr int _LABEL_PADDING = 15;

struct TitleBarItem {
    int mId = 0;
    _word mOrder = 0;
    _byte mState = 0;
    std::unique_ptr<Image> mImages[3];
    _byte mModeMask = _MASK_ALWAYS;
    String mCommandText;
    String mLabel;
    std::unique_ptr<Image> mBlur;
    std::unique_ptr<Image> mBlurHover;
    int mBlinkMode = 0;
    // Where the item was drawn last (window coordinates); -100 everywhere when it was not.
    Rect mDrawn = {-100, -100, -100, -100};

    int ShownState() const { return mState & 0x0F; }
    const Image* StateImage(int state) const;
    bool IsShownIn(int mode) const { return (mModeMask & mode) != 0; }
};

// How the items are drawn: the label font, size and colours (0xRRGGBB), the gap between items
// and the window mode.
struct TitleBarStyle {
    String mFont;
    int mSize = 13;
    _dword mColor = 0;
    _dword mHoverColor = 0;
    int mGap = 0;
    int mMode = _MODE_NORMAL;
};

// Draws one item's change at once: the area it covers (window coordinates) and what to draw there.
using ItemPainter = std::function<void(const Rect& area, const std::function<void(Canvas&)>& draw)>;

// A list of items, kept sorted by ascending order (stable for equal orders).
class TitleBarItems {
public:
    TitleBarItems() = default;
    ~TitleBarItems();
    TitleBarItems(const TitleBarItems&) = delete;
    TitleBarItems& operator=(const TitleBarItems&) = delete;

    // Takes the item.
    void Insert(TitleBarItem* item);
    void Clear();
    int Length() const { return mItems.Length(); }
    TitleBarItem* operator[](int index) const { return mItems[index]; }
    TitleBarItem* Find(int id) const;

    // Left to right from x (left items) or right to left from x (right items and system
    // buttons), at y; records each item's drawn rectangle.
    void DrawLeftToRight(Canvas& canvas, int x, int y, const TitleBarStyle& style);
    void DrawRightToLeft(Canvas& canvas, int x, int y, const TitleBarStyle& style);

    // Pointer tracking (WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCMOUSELEAVE, ...) with the pointer
    // in window coordinates: the item strictly under it reacts (hover, or its command on a
    // press), the others return to normal; each change is drawn at once through draw. The pointer
    // is moved away once an item took it, so that at most one item reacts across several lists.
    // Returns the id of the pressed item, or -1.
    int Track(_dword message, Point& pointer, const TitleBarStyle& style, const ItemPainter& draw);

    // Draws one item where it was drawn last, in its current state (or, for phase 0 of a
    // flashing item, only its blur image over its whole rectangle).
    static void DrawItem(Canvas& canvas, const TitleBarItem& item, const TitleBarStyle& style);
    static void CoverWithBlur(Canvas& canvas, const TitleBarItem& item);

private:
    Array<TitleBarItem*> mItems;
};

} // namespace Yalmo
