// The numbers the launcher's script, windows, pages and the game use to talk to each other:
// window message numbers, menu and title-bar command ids, frame window slots, timers, the
// main window flag bits and the values of the state fields that steer the stage loop.
#pragma once

#include "Platform/Gui/Messages.h"

#include <yalmo/loader.h>

namespace Yalmo {

// Window messages; scripts and the loader module use the numbers. Those a loader sees are the
// ones its public header gives it, so the two can not drift apart.
inline constexpr _dword _WM_LAUNCHER_BASE = WM_USER;
inline constexpr _dword _WM_INVOKE = YALMO_WM_INVOKE;                 // 1086 page command (text, argument list)
inline constexpr _dword _WM_TRAYNOTIFY = _WM_LAUNCHER_BASE + 66;      // 1090 tray icon notification
inline constexpr _dword _WM_GAMEREFRESH = YALMO_WM_GAMEREFRESH;       // 1091 to the loader module: 1, 0
inline constexpr _dword _WM_CLOSEREQUEST = YALMO_WM_CLOSEREQUEST;     // 1092 ask the program to close
inline constexpr _dword _MSG_CS = _WM_LAUNCHER_BASE + 100;            // 1124 change server (frame, combo id)
inline constexpr _dword _MSG_LOGOFF = _WM_LAUNCHER_BASE + 101;        // 1125 log off to the logoff address
inline constexpr _dword _MSG_SETBOSS = _WM_LAUNCHER_BASE + 102;       // 1126 apply the boss-key dialog
inline constexpr _dword _MSG_CONFIRM = _WM_LAUNCHER_BASE + 103;       // 1127 run pendingConfirm (frame)
inline constexpr _dword _MSG_CLOSEFRM = _WM_LAUNCHER_BASE + 104;      // 1128 hide a frame window
inline constexpr _dword _MSG_SETUPPLUGIN = _WM_LAUNCHER_BASE + 105;   // 1129 run the plug-in setup
inline constexpr _dword _WM_NEWMESSAGE = _WM_LAUNCHER_BASE + 200;     // 1224 start flashing item 1012
inline constexpr _dword _WM_SERVERNAME = _WM_LAUNCHER_BASE + 201;     // 1225 label of item 1012 (text)
inline constexpr _dword _WM_CLEARHIGHLIGHT = _WM_LAUNCHER_BASE + 203; // 1227 stop the flashing
inline constexpr _dword _WM_PARTNERMESSAGE = _WM_LAUNCHER_BASE + 257; // 1281 {int, int, text, text}

// Command ids of the main window's on-command hook (menu bar and title-bar items).
inline constexpr int _CMD_BROWSE = 0;      // open the first text in the system browser
inline constexpr int _CMD_MAINPAGE = 1000; // show the main page (game menu item)
inline constexpr int _CMD_REFRESH = 1001;
inline constexpr int _CMD_SHORTCUT = 1002;
inline constexpr int _CMD_CLEANCACHE = 1003;
inline constexpr int _CMD_LEAVE = 1007; // leave to exitURL (custom close button)
inline constexpr int _CMD_MAXIMIZE = 1008;
inline constexpr int _CMD_RESTORE = 1009;
inline constexpr int _CMD_MINIMIZE = 1010;
inline constexpr int _CMD_TRAY = 1011;      // hide to the tray
inline constexpr int _CMD_IM = 1012;        // IM window item (also the server-name label)
inline constexpr int _CMD_EXTRAMENU = 1013; // title-bar item reset with the drop-down items
inline constexpr int _CMD_DROPDOWN = 1014;  // drop-down menu item (places frame window 1)
inline constexpr int _CMD_USERMENU = 1015;  // user menu item
inline constexpr int _CMD_BOSSKEY = 1017;   // boss-key dialog
// Menu ids above this are refused by addURLMenu; ids up to it open the page registered for them.
inline constexpr int _CMD_URL_LAST = 1000;

// Frame window slots with a role fixed by the launcher (the script creates 1..6).
inline constexpr int _FRAME_LAUNCHER = 0;     // created at start-up; holds the portal
inline constexpr int _FRAME_SERVERS = 1;      // server selection combo box
inline constexpr int _FRAME_BOSSKEY = 2;      // boss-key dialog: check box 0, hot-key box 0
inline constexpr int _FRAME_CONFIRM = 3;      // custom confirmation: label 0 title, label 1 text
inline constexpr int _FRAME_PLUGINPROMPT = 4; // shown at exit when a plug-in is missing
inline constexpr int _FRAME_PLUGINDONE = 5;
inline constexpr int _FRAME_PROGRESS = 6; // start-up copy and update progress
inline constexpr int _FRAME_COUNT = 7;
// windowRecords: slot 0 the main window, slot k + 1 frame window k.
inline constexpr int _WINDOW_RECORD_MAIN = 0;
inline constexpr int _WINDOW_RECORD_COUNT = _FRAME_COUNT + 1;

// The one timer: on the game window while the loading display runs.
inline constexpr _dword _TIMER_LOADING = 1;
inline constexpr _dword _TIMER_LOADING_PERIOD = 100;

// Bits of LauncherState::mWindowFlags (read when the main window is created).
inline constexpr _dword _WF_CAPTION = 0x1;       // caption; without it a pop-up
inline constexpr _dword _WF_CHILD = 0x2;         // child window, no frame adjustment
inline constexpr _dword _WF_APPTOOLWINDOW = 0x4; // app window + tool window extended styles
inline constexpr _dword _WF_TOPMOST = 0x8;
inline constexpr _dword _WF_SYSMENU = 0x10;       // only without a custom title bar
inline constexpr _dword _WF_MAXBOX = 0x20;        // only without a custom title bar
inline constexpr _dword _WF_MINBOX = 0x40;        // only without a custom title bar
inline constexpr _dword _WF_NOTRESIZABLE = 0x80;  // no sizing frame
inline constexpr _dword _WF_MAXIMATSTART = 0x100; // shown maximised by the game stage
inline constexpr _dword _WF_DEFAULT = _WF_CAPTION | _WF_SYSMENU | _WF_MAXBOX | _WF_MINBOX; // 0x71

// mcType: which stage the loop runs.
inline constexpr int _MC_WEB = 0;
inline constexpr int _MC_FRAME = 1;
inline constexpr int _MC_DIRECT = 2;

// The road of one game start within a pass; only the stage loop's transition moves it.
enum class GameStage {
    NoGame = 0,    // no game page yet (the numbers appear in the log; X11 takes "None")
    PageFound = 1, // a quiet-URL page loaded; parameters awaited
    Start = 2,     // parameters read; the game stage runs
};

// What the handlers tell the stage loop about the road; the transition decides the stage.
enum class StageEvent {
    GamePageReached, // a page reached a quiet address
    ParamsRead,      // the game page's parameters were handed to the loader host
    Abandoned,       // the portal went back to a frame address: no game this time
    PassEnded,       // the pass was reset
};

// exitState.
inline constexpr int _EXIT_NONE = 0;
inline constexpr int _EXIT_USER = 1;       // the user confirmed leaving
inline constexpr int _EXIT_PROGRAM = 2;    // the program ends itself (restart, leaving button)
inline constexpr int _EXIT_CONFIRMING = 3; // the exit confirmation is open

// pendingConfirm: action of the open custom confirmation.
inline constexpr int _CONFIRM_NONE = 0;
inline constexpr int _CONFIRM_LEAVE = 1;
inline constexpr int _CONFIRM_CLEANCACHE = 2;
inline constexpr int _CONFIRM_REFRESH = 3;

// startMode.
inline constexpr int _START_NORMAL = 0; // self-update check
inline constexpr int _START_COPY = 1;
inline constexpr int _START_DELETE = 2;

// Page id of the main page in the page list.
inline constexpr int _PAGE_MAIN = -1;

} // namespace Yalmo
