// The main window's skin: the logo, the custom title bar's images and items, and the plain menu
// bar's commands. Hangs off the MainWindow record (mSkin).
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Image.h"
#include "windows/TitleBar.h"

#include <memory>

namespace Yalmo {

struct MainWindow;

// A plain menu bar item: what WM_COMMAND of its id hands to the on-command hook.
struct MenuCommand {
    int mId = 0;
    String mText;
    String mAddress;
};

struct MainWindowSkin {
    std::unique_ptr<Image> mLogo;
    // The left image being set is what makes the title bar custom.
    std::unique_ptr<Image> mTitleLeft;
    std::unique_ptr<Image> mTitleMiddle;
    std::unique_ptr<Image> mTitleRight;
    std::unique_ptr<Image> mIcon;
    Array<MenuCommand> mMenuCommands;
    TitleBarItems mLeftItems;
    TitleBarItems mRightItems;
    TitleBarItems mSystemButtons;
    // The window's rectangle before it was maximised, for our own restore.
    Rect mNormalRect;
    bool mHasNormalRect = false;
    // The state the window last reported in WM_SIZE.
    bool mWasMaximized = false;
};

// The record's skin, made on first use.
MainWindowSkin& SkinOf(MainWindow& record);
// Releases the skin (menu commands, items, images).
void ReleaseMainWindowSkin(MainWindow& record);
// Whether the record has a custom title bar (its left image is set).
bool HasCustomTitleBar(const MainWindow& record);

} // namespace Yalmo
