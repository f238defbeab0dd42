// LauncherState: the launcher's one run-state record. The configuration script fills the
// configuration fields through _launcher; start-up, the stage loop, the window hooks and the
// page callbacks read and write the flow fields. It lives for the whole process.
#pragma once

#include "Common/Array.h"
#include "Common/Singleton.h"
#include "Common/String.h"
#include "core/LauncherTables.h"
#include "core/WindowRecord.h"

#include <memory>

namespace Yalmo {

class FrameWindow;
class WebWindow;
class GameSession;
struct MainWindow;
struct MaintenanceState;

// One item of the main window's menus, in the order the script added it; the plain menu bar
// is built from the records whose mCustom is false when the main window is created.
struct PendingMenu {
    int mId = 0;
    String mText;
    String mAddress;
    int mBitmap = -1;     // bitmap resource number, -1 for none
    bool mFlag = false;   // right-justified (plain menu) or second group (custom title bar)
    bool mCustom = false; // belongs to the custom title bar
};

// A web window of a frame or of the main window; id _PAGE_MAIN marks the main page.
struct PageEntry {
    int mId = 0;
    WebWindow* mPage = nullptr;
};

// The portal's server data, read from the information server's answer.
struct ServerInfo {
    String mStatus;
    String mMessageValue;
    String mGsFlag;
    String mUserLabel;     // label of title-bar item 1015
    String mCurrentServer; // name of the server the user is on
    String mLogoffURL;
    Array<String> mServerNames; // parallel to mServerAddresses
    Array<String> mServerAddresses;
};

class LauncherState : public Singleton<LauncherState> {
public:
    LauncherState();
    ~LauncherState();

    // Start-up: cmd is the program's arguments joined by single spaces, at most 1023 units.
    void SetCommandLine(int argc, const char* const* argv);
    // Start-up: exeName is the module path's file name with its extension.
    void SetExeName(StringPtr modulePath);

    bool HasWindowFlag(_dword flag) const { return (mWindowFlags & flag) != 0; }
    // The main window's id; 0 while it is not created.
    WindowId MainWindowId() const;
    void SetWindowFlag(_dword flag, bool on);

    // --- Configuration (set by the script) ---
    int mPendingConfirm = _CONFIRM_NONE;
    String mTitle;
    String mAppName;
    String mExeName;
    String mCmd;
    // The arguments as given, one an entry (cmd joins and cuts them): an installed launcher hands
    // them on unchanged to the player's copy it starts.
    Array<String> mArguments;
    String mStartPage;
    String mCleanCacheCaption;
    String mCleanCacheText;
    _dword mWindowFlags = _WF_DEFAULT;
    int mWidth = 1200;
    int mHeight = 900;
    int mUseCurrentPath = 0;
    int mCreateShortcut = 0;
    int mAbort = 0;
    int mMcType = _MC_WEB;
    String mPluginURL;
    String mMcURL;
    String mMcMD5URL;
    int mStartMode = _START_NORMAL;
    String mStartModeArg;
    String mChannelURL;
    String mHallURL;
    String mHallArgs;
    String mFrameStartPage;

    // IM pop-up window: x, y, width, height and two more numbers; two texts; the title-bar
    // image, the close button's images and position.
    int mIMParams[6] = {};
    String mIMTexts[2];
    String mIMTitleBg;
    String mIMCloseNormal;
    String mIMCloseHover;
    int mIMCloseX = 0;
    int mIMCloseY = 0;

    // Information server request (setInfoServer, in order).
    String mInfoURLTemplate;
    String mInfoKey;
    String mInfoAltKey;
    String mInfoStatusName;
    String mInfoStatusValue;
    String mInfoSignTemplate;

    // Extra texts of the custom IM, user and drop-down menus (member names of the answer).
    String mIMMenuTexts[2];
    String mUserMenuTexts[2];
    String mDropDownItems[3];

    int mBossHotkey = 0; // hot-key value: modifiers in bits 8-15, key in bits 0-7
    int mBossEnabled = 0;
    int mAppAutoStart = 0;
    String mPassArgs;
    String mExitURL;
    String mKickFunc;

    WindowRecord* mWindowRecords[_WINDOW_RECORD_COUNT] = {};
    FrameWindow* mFrameWindows[_FRAME_COUNT] = {};
    Array<PendingMenu> mPendingMenus;
    Array<PageEntry> mPageList;
    Array<String> mFrameURLs;
    Array<String> mQuietURLs;

    // --- Flow (written by the code) ---
    int mExitState = _EXIT_NONE;
    GameStage mGameStage = GameStage::NoGame;
    int mGamePageFound = 0;
    int mFrameStageActive = 0;
    int mRefreshPending = 0;
    int mLoginDone = 0;
    _dword mParamWaitStart = 0; // TickCount when waiting for parameters began; 0 = not waiting
    String mLastPageURL;
    String mStartDirectory;
    WebWindow* mGamePage = nullptr;
    WebWindow* mImWindow = nullptr;
    WebWindow* mPopupWindow = nullptr;
    ServerInfo mServerInfo;
    int mWorkerDone = 0;
    // Created by start-up before the script runs; also windowRecords slot 0.
    MainWindow* mMainWindow = nullptr;

    // --- Web windows (launcher/web) ---
    // Each frame window's pop-up web window (a type 2 page of addWebWindow), else null.
    WebWindow* mFramePopupPages[_FRAME_COUNT] = {};

    // --- Game (launcher/game) ---
    // The game window and the loader host of a pass; made by the stage loop on first use and
    // freed through the deleter it carries.
    std::unique_ptr<GameSession, void (*)(GameSession*)> mGame{nullptr, nullptr};

    // --- Maintenance (launcher/maintenance) ---
    // Its download, plug-in and partner records; created there on first use and freed through
    // the deleter it carries, so this record needs no knowledge of its type.
    std::unique_ptr<MaintenanceState, void (*)(MaintenanceState*)> mMaintenance{nullptr, nullptr};
};

} // namespace Yalmo
