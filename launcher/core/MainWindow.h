// MainWindow: the main window's record, its WindowRecord followed by its skin. Start-up creates
// it before the script runs; the script's title and border properties write into it and take
// effect at once on an existing window.
#pragma once

#include "Common/String.h"
#include "core/WindowRecord.h"

namespace Yalmo {

struct MainWindowSkin;

struct MainWindow : WindowRecord {
    // Title-bar item labels.
    String mLabelFont = u"黑体";
    _dword mLabelColor = 0xC6AA66; // 0xRRGGBB
    _dword mLabelHoverColor = 0xE8B978;
    int mLabelSize = 13; // pixels
    // setMinSize; used only when both are non-zero.
    int mMinWidth = 0;
    int mMinHeight = 0;
    // The window text is drawn in the custom title bar only when a title font is set.
    String mTitleFont;
    _dword mTitleColor = 0;
    int mBorderWidth = 0;
    _dword mBorderColor = 0xFFFFFF; // low 24 bits only
    // setCustomMenuBarMargins, in the script's order.
    int mMenuTop = 0;
    int mMenuLeft = 0;
    int mMenuRight = 0;
    int mMenuGap = 0;
    int mTitleBarHeight = 0; // computed by the non-client size calculation
    bool mLogoShown = false;
    bool mResizable = true;
    int mFlashingItem = 0;
    int mFlashCount = 0;
    _dword mFlashTime = 0;

    // --- windows: images, title-bar items and menu bar items (windows/MainWindowSkin.h); made
    // on first use, released by ReleaseMainWindowSkin ---
    MainWindowSkin* mSkin = nullptr;
};

} // namespace Yalmo
