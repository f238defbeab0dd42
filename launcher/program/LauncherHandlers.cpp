/*
 * Turns window messages, title bar commands, frame buttons and page events into changes of the
 * shared LauncherState, page navigations and requests to end the running message loop.
 * InstallLauncherHooks connects the callbacks, and each of them looks up the state anew and does
 * nothing without one. Gui::PostQuit is also called with mExitState untouched, after a change of
 * location for instance, so ending a loop and leaving the program are separate signals. Questions
 * go to a confirm frame first, answered later through RunConfirmed, and to a blocking message box
 * only when no frame could be shown.
 */
#include "core/Translation.h"
#include "program/LauncherHandlers.h"

#include "Common/Log.h"
#include "Common/Variable.h"
#include "Platform/Gui/Controls.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Process.h"

#include <algorithm>
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "program/GameStageFlow.h"
#include "program/LauncherParts.h"
#include "program/StageLoop.h"
#include "Platform/Environment.h"
#include "Platform/WebAddress.h"
#include "maintenance/ClientFiles.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PartnerBridge.h"
#include "maintenance/PortalDownloads.h"
#include "maintenance/ServerInfo.h"
#include "windows/FrameControls.h"
#include "windows/FrameEvents.h"
#include "windows/MainWindowFrame.h"
#include "windows/TitleBarMessages.h"
#include "windows/TrayBossKey.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/InvokeArguments.h"
#include "game/LoaderHost.h"
#include "script/LauncherButton.h"
#include "web/PageAddress.h"
#include "web/PageEvents.h"
#include "web/PageList.h"
#include "web/Popups.h"
#include "web/WebWindow.h"
#include "windows/FrameWindow.h"

namespace Yalmo {

namespace {

constexpr const char* kExitQuestion = TrNoop("Do you really want to quit the game client?");
constexpr const char* kSameServerQuestion =
    TrNoop("You are already on this server. Continuing will reload the game. Do you want to continue?");

LauncherState* State() {
    return LauncherState::GetSingleton();
}

// Gives 0 for a slot without a frame, which lets HideFrame be called for slots that were never
// filled.
WindowId FrameId(LauncherState& state, int slot) {
    FrameWindow* frame = FrameWindow::At(state, slot);
    return frame != nullptr ? frame->mWindow : 0;
}

void HideFrame(LauncherState& state, int slot) {
    if (const WindowId frame = FrameId(state, slot)) Gui::ShowWindow(frame, SW_HIDE);
}

// A frame without which nothing can go on was closed.
void EndProgram(LauncherState& state) {
    Gui::PostQuit();
    state.mExitState = _EXIT_PROGRAM;
}

void ShowUpdateFocus(WindowId window) {
    Gui::ShowWindow(window, SW_SHOW);
    Gui::UpdateWindow(window);
    Gui::SetFocus(window);
}

void FocusGameWindow(LauncherState& state) {
    const WindowId game = GameOf(state).mWindow;
    if (Gui::IsWindow(game)) Gui::SetFocus(game);
}

// The rectangle of size centred over the window's rectangle ((0, 0) without a window).
Rect CentredOver(WindowId window, int width, int height) {
    if (!Gui::IsWindow(window)) return Rect::FromSize(0, 0, width, height);
    const Rect outer = Gui::GetWindowRect(window);
    // A window at (100, 100) of 800 x 600 and a size of 300 x 200 give left 100 + 250 = 350 and
    // top 100 + 200 = 300. A size larger than the window makes the offset negative, so the result
    // sticks out evenly on both sides.
    return Rect::FromSize(outer.mLeft + (outer.Width() - width) / 2, outer.mTop + (outer.Height() - height) / 2, width,
                          height);
}

// The script wrote its own loader file: the cache cleaning keeps it.
bool HasOwnLoader(LauncherState& state) {
    return !GameOf(state).mLoaderPath.IsEmpty();
}

// Only web addresses go to the system's browser: an address from a page or a menu must never
// start a program or open a local file.
void OpenInBrowser(StringPtr address) {
    if (!IsWebAddress(address)) {
        Trace(u"[MC] Refused to open %ls in the browser", AddressForLog(address));
        return;
    }
    Run(address, u"");
}

// ---- _WM_INVOKE ----

String InvokeText(const Variable* list, int index) {
    // A missing list and an argument that is not text both give an empty string. The index is not
    // checked here: HandleInvoke compares the argument count before it asks.
    if (list == nullptr) return String();
    const Variable& value = InvokeArgument(*list, index);
    return value.ValueType() == Variable::_TYPE_STRING ? String(value.GetString()) : String();
}

int InvokeInt(const Variable* list, int index) {
    if (list == nullptr) return 0;
    const Variable& value = InvokeArgument(*list, index);
    // Text is not converted: the string "5" gives 0, not 5.
    return value.ValueType() == Variable::_TYPE_STRING ? 0 : value.AsInt32();
}

// True when the command was the launcher's; others go on to the loader module.
bool HandleInvoke(LauncherState& state, const HookMessage& message) {
    // The message carries raw pointers: the command text in wParam and the argument list in
    // lParam. The list may be null, so each branch that uses it tests it first or goes through the
    // helpers above.
    const StringPtr command(reinterpret_cast<const char16_t*>(message.mWParam));
    auto* list = reinterpret_cast<Variable*>(message.mLParam);
    Trace(u"[MC] _WM_INVOKE called, %ls", command);
    // An empty kick command name would make every nameless command log off.
    if (!state.mKickFunc.IsEmpty() && command == StringPtr(state.mKickFunc)) {
        // The exit address takes precedence over the server's logoff address. With neither, the
        // command still counts as handled and the game keeps running.
        const String address = !state.mExitURL.IsEmpty() ? state.mExitURL : String(state.mServerInfo.mLogoffURL);
        if (address.IsEmpty()) return true;
        Trace(u"[MC] Logoff to %ls", AddressForLog(address));
        SwitchLocation(state, false, address);
        Gui::PostQuit();
        return true;
    }
    if (command == StringPtr(u"refresh")) {
        // A refresh without an address is dropped here rather than passed on to the loader.
        if (list == nullptr || InvokeArgumentCount(*list) == 0) return true;
        SwitchLocation(state, false, InvokeText(list, 0));
        Gui::PostQuit();
        return true;
    }
    if (command == StringPtr(u"logindone")) {
        // Refresh reads this mark: once it is set, a refresh is sent to the running game as a
        // message instead of reloading its page.
        state.mLoginDone = 1;
        return true;
    }
    if (command == StringPtr(u"openvideo")) {
        const int count = list != nullptr ? InvokeArgumentCount(*list) : 0;
        // Arguments 0 to 3 are numbers, 4 and 5 are texts, and further ones are ignored. A null
        // list counts as 0 arguments, so passing this test also proves that the list can be
        // dereferenced for the result below.
        if (count < 6) {
            Trace(u"[MC] Open video param count error %d", count);
            return true;
        }
        const int opened = Popups::OpenVideoWindow(state, InvokeInt(list, 0), InvokeInt(list, 1), InvokeInt(list, 2),
                                                   InvokeInt(list, 3), InvokeText(list, 4), InvokeText(list, 5));
        SetInvokeResult(*list, opened != 0);
        return true;
    }
    return false;
}

// ---- Change server (MSG_CS) ----

void ChangeServer(LauncherState& state, int frameIndex, int comboId) {
    FrameWindow* frame = FrameWindow::At(state, frameIndex);
    if (frame == nullptr) return;
    const WindowId combo = frame->ComboBox(comboId);
    // A frame without the combo box is treated like one with nothing selected.
    const int selected = combo != 0 ? Controls::Selection(combo) : -1;
    const ServerInfo& servers = state.mServerInfo;
    // Names and addresses are separate lists read with the same index, so the selection has to fit
    // both.
    if (selected < 0 || selected >= servers.mServerNames.Length() || selected >= servers.mServerAddresses.Length())
        return;
    const String name = servers.mServerNames[selected];
    const String address = servers.mServerAddresses[selected];
    Trace(u"[MC] Change server to %ls", name);
    if (name == StringPtr(servers.mCurrentServer)) {
        // The two ways of asking lead to different work. A yes in the confirm frame arrives later
        // at RunConfirmed and calls Refresh, so this function is finished; a yes in the message
        // box falls through and switches location with a restart.
        if (ShowConfirmFrame(state, u"", Tr(kSameServerQuestion), _CONFIRM_REFRESH)) return;
        if (Desktop::MessageBox(state.MainWindowId(), Tr(kSameServerQuestion), state.mTitle,
                                MB_ICONQUESTION | MB_YESNO) != IDYES)
            return;
    }
    SwitchLocation(state, true, address);
    // Recorded after the switch, so that the next choice is compared with the server now in use.
    state.mServerInfo.mCurrentServer = name;
    frame->SetLabelText(0, name);
    Gui::PostQuit();
}

void ToggleServerFrame(LauncherState& state) {
    FrameWindow* servers = FrameWindow::At(state, _FRAME_SERVERS);
    Rect item;
    if (servers == nullptr || !TitleBarItemScreenRect(state, _CMD_DROPDOWN, item)) return;
    if (Gui::IsVisible(servers->mWindow)) {
        Gui::ShowWindow(servers->mWindow, SW_HIDE);
        return;
    }
    const Rect client = Gui::GetClientRect(servers->mWindow);
    // The right edges are aligned: an item ending at 900 and a frame 200 wide give left 700. An
    // item ending at 150 would give -50, so on a screen starting at 0 the frame is aligned with
    // the item's left edge instead.
    Rect place = Rect::FromSize(item.mRight - client.Width(), item.mBottom, client.Width(), client.Height());
    // Under an item near the screen's left edge it opens to the right, where all of it shows.
    if (place.mLeft < Gui::GetScreenRect().mLeft)
        place = Rect::FromSize(item.mLeft, item.mBottom, client.Width(), client.Height());
    // A place of exactly (0, 0) is taken as no usable item position, and the frame is centred over
    // the main window.
    if (place.mLeft == 0 && place.mTop == 0) place = CentredOver(state.MainWindowId(), client.Width(), client.Height());
    Gui::MoveWindow(servers->mWindow, place);
    ShowUpdateFocus(servers->mWindow);
}

// There is no plug-in program to fetch or run here: the setup installs the plug-in files this
// program carries, in-process, and says whether the plug-ins are in place now.
bool RunPluginSetup(LauncherState& state) {
    CheckAndRepairPlugins(state, GetModulePath());
    return CheckPlugin(PluginForm::Npapi) && CheckPlugin(PluginForm::ActiveX);
}

void ShowMainPage(LauncherState& state) {
    const bool direct = state.mMcType == _MC_DIRECT;
    const WindowId game = GameOf(state).mWindow;
    // Undoes ShowMenuPage, which hides the game window in direct mode so that a menu page can be
    // seen. The last argument of ShowPage, true for menu pages, is false here in direct mode,
    // where the game is to be in view.
    if (direct && Gui::IsWindow(game)) Gui::ShowWindow(game, SW_SHOW);
    PageList::ShowPage(state, state.MainWindowId(), _PAGE_MAIN, u"", &OnPageDocumentComplete, !direct);
    FocusGameWindow(state);
}

void ShowMenuPage(LauncherState& state, int id, StringPtr address) {
    const WindowId game = GameOf(state).mWindow;
    if (state.mMcType == _MC_DIRECT && Gui::IsWindow(game)) {
        Gui::ShowWindow(game, SW_HIDE);
        // The focus may still be in the game window just hidden, where key presses would be lost
        // to the page.
        Gui::SetFocus(state.MainWindowId());
    }
    // Pages of these items stay shown once loaded: they get the document-complete behaviour.
    PageList::ShowPage(state, state.MainWindowId(), id, address, &OnPageDocumentComplete, true);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------------

void InstallLauncherHooks(LauncherState& state) {
    SetPopupPageHooks({&Popups::HideAll, &Popups::ShowAll, &Popups::HideIMWindow});
    // Without a main window its three handlers are left out while the frame and page hooks are
    // still set, so the window has to exist before this call.
    if (state.mMainWindow != nullptr) {
        state.mMainWindow->mOnMessage = &OnMainWindowMessage;
        state.mMainWindow->mOnIdle = &GameStageIdle;
        state.mMainWindow->mOnCommand = &OnMainWindowCommand;
    }
    FrameWindow::SetHooks(&OnFrameWindowMessage, &OnFrameWindowButton);
    WebWindow::SetLauncherCallbacks(
        {&OnPageBeforeNavigate, &OnPageNavigateComplete, &OnPageDocumentComplete, &OnPageDestroyed});
    Gui::SetKeyDownHook(&WebWindow::KeyDownHook);
}

// A case leaves in one of two ways. A return ends the message here; a break passes it to the
// loader module at the bottom, whose nonzero result becomes 1. Activation, moves and mouse clicks
// break, so the game learns of them too. A new case has to choose between the two deliberately.
int OnMainWindowMessage(const HookMessage& message) {
    LauncherState* current = State();
    if (current == nullptr) return 0;
    LauncherState& state = *current;
    const WindowId main = state.MainWindowId();
    switch (message.mMessage) {
    case WM_SIZE:
        // Fitting the pages and the game window can bring another WM_SIZE before the first is
        // done. The nested one skips the fitting and goes on to the loader, while the outer one
        // ends here.
        if (GameOf(state).mResizing) break;
        {
            GameSession& game = GameOf(state);
            game.mResizing = true;
            const Rect client = Gui::GetClientRect(main);
            PageList::FitPages(state, client.Width(), client.Height());
            if (Gui::IsWindow(game.mWindow)) Gui::MoveWindow(game.mWindow, client);
            game.mResizing = false;
        }
        return 1;
    case WM_ACTIVATE: Popups::MainWindowActivated(state, LowWord(message.mWParam) != WA_INACTIVE); break;
    case WM_CLOSE:
        // A 0 means refused, still being asked or left to the confirm frame: the message ends here
        // and the window stays. Otherwise it goes on to the loader, and the quit is posted after
        // that.
        if (ConfirmExit(state, main, state.mExitURL) == 0) return 1;
        break;
    case WM_WINDOWPOSCHANGED: Popups::MainWindowMoved(state); break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // A press on the main window puts these three frames away, much as a click beside a menu
        // closes it. Only a press in the client area also hands the focus to the game.
        for (int slot : {_FRAME_SERVERS, _FRAME_BOSSKEY, _FRAME_CONFIRM}) HideFrame(state, slot);
        if (message.mMessage == WM_LBUTTONDOWN) FocusGameWindow(state);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: Gui::SetFocus(main); break;
    case WM_RBUTTONDOWN: FocusGameWindow(state); break;
    case WM_HOTKEY: ToggleWindows(state, true); return 1;
    case _WM_INVOKE:
        if (HandleInvoke(state, message)) return 1;
        break;
    case _WM_TRAYNOTIFY:
        // Only a left press on icon 0 toggles the windows; other tray notices end here without
        // effect.
        if (message.mWParam == 0 && message.mLParam == static_cast<LParam>(WM_LBUTTONDOWN)) ToggleWindows(state, false);
        return 1;
    case _WM_CLOSEREQUEST:
        Trace(u"[MC] Notify to be closed");
        // Set before the loop ends so that a later ConfirmExit answers yes at once instead of
        // asking the player.
        state.mExitState = _EXIT_USER;
        Gui::PostQuit();
        return 1;
    case _MSG_CS: ChangeServer(state, LowWord(message.mWParam), static_cast<int>(message.mLParam)); return 1;
    case _MSG_LOGOFF:
        if (!state.mServerInfo.mLogoffURL.IsEmpty()) {
            Trace(u"[MC] Logoff to %ls", AddressForLog(state.mServerInfo.mLogoffURL));
            SwitchLocation(state, false, state.mServerInfo.mLogoffURL);
            Gui::PostQuit();
        }
        return 1;
    case _MSG_SETBOSS: ApplyBossDialog(state, LowWord(message.mWParam), static_cast<int>(message.mLParam)); return 1;
    case _MSG_CONFIRM: RunConfirmed(state, LowWord(message.mWParam)); return 1;
    case _MSG_CLOSEFRM:
        // Compared while still unsigned: a huge value fails the test, whereas after the cast to
        // int it could turn into a negative slot.
        if (message.mWParam < static_cast<WParam>(_FRAME_COUNT)) HideFrame(state, static_cast<int>(message.mWParam));
        return 1;
    case _WM_NEWMESSAGE:
    case _WM_SERVERNAME:
    // Unlike the cases that break, a title bar message that was not handled gives 0 without
    // reaching the loader.
    case _WM_CLEARHIGHLIGHT: return HandleTitleBarMessage(state, message) ? 1 : 0;
    case _WM_PARTNERMESSAGE:
        ForwardPartnerMessage(state, reinterpret_cast<const PartnerMessageRecord*>(message.mWParam));
        return 1;
    default: break;
    }
    const LResult result = ForwardToLoader(GameOf(state), message);
    // A close gets this far only after ConfirmExit agreed. The loader hears of it first, and its
    // result is then ignored: the quit is posted either way.
    if (message.mMessage == WM_CLOSE) {
        Gui::PostQuit();
        return 1;
    }
    return result != 0 ? 1 : 0;
}

void OnMainWindowCommand(int commandId, StringPtr text, StringPtr label) {
    LauncherState* current = State();
    if (current == nullptr) return;
    LauncherState& state = *current;
    const WindowId main = state.MainWindowId();
    switch (commandId) {
    case _CMD_BROWSE:
        if (!text.IsEmpty()) OpenInBrowser(text);
        break;
    case _CMD_MAINPAGE: ShowMainPage(state); break;
    case _CMD_REFRESH: Refresh(state); break;
    // Named as the player sees the item, not after its address.
    case _CMD_SHORTCUT: CreateDesktopShortcut(state, !label.IsEmpty() ? label : text, u""); break;
    case _CMD_CLEANCACHE:
        // With the frame shown, RunConfirmed does the cleaning once the player agrees. Otherwise
        // the question and the cleaning are both left to this call.
        if (!ShowConfirmFrame(state, u"", state.mCleanCacheText, _CONFIRM_CLEANCACHE))
            CleanCacheAfterQuestion(state, main, HasOwnLoader(state));
        break;
    case _CMD_LEAVE:
        Trace(u"[MC] Exit to %ls", AddressForLog(state.mExitURL));
        // After a 0 nothing more is needed here: if the question went to a confirm frame,
        // RunConfirmed posts the quit itself.
        if (ConfirmExit(state, main, state.mExitURL) == 1) Gui::PostQuit();
        break;
    case _CMD_MAXIMIZE: MaximizeMainWindow(state); break;
    case _CMD_RESTORE: RestoreMainWindow(state); break;
    case _CMD_MINIMIZE: MinimizeMainWindow(state); break;
    case _CMD_TRAY: ToggleWindows(state, false); break;
    case _CMD_IM: {
        Rect item;
        const bool hasItem = TitleBarItemScreenRect(state, _CMD_IM, item);
        // Without such an item on the title bar the rectangle is unset, so null is passed rather
        // than its contents.
        Popups::OpenIMWindow(state, text, Tr(_IM_TITLE), false, hasItem ? &item : nullptr);
        break;
    }
    case _CMD_DROPDOWN:
    case _CMD_USERMENU: ToggleServerFrame(state); break;
    case _CMD_BOSSKEY: ToggleBossDialog(state); break;
    // A command id without a case of its own doubles as a page id, with text as the page's
    // address. A new command therefore needs its case above, or it opens a page.
    default: ShowMenuPage(state, commandId, text); break;
    }
}

int OnFrameWindowMessage(_dword message, WParam wParam, LParam, FrameWindow& frame) {
    LauncherState* current = State();
    if (current == nullptr) return 0;
    LauncherState& state = *current;
    // Runs for each frame message before it is looked at, so the game start keeps being polled
    // while frames are in use, even on messages that close one.
    PollHallAndStart(state);
    switch (message) {
    case WM_CLOSE:
        switch (CloseActionOf(frame)) {
        case FrameClose::AskToLeave:
            // The empty address matters: with an address ConfirmExit would switch the page and
            // agree without asking.
            if (ConfirmExit(state, frame.mWindow, u"") == 1) Gui::PostQuit();
            break;
        case FrameClose::EndProgram: EndProgram(state); break;
        case FrameClose::Hide: Gui::ShowWindow(frame.mWindow, SW_HIDE); break;
        }
        return 1;
    case _MSG_CONFIRM: RunConfirmed(state, LowWord(wParam)); return 1;
    case _MSG_SETUPPLUGIN:
        HideFrame(state, _FRAME_PLUGINPROMPT);
        // The done frame keeps the loop running until the player closes it. If the setup failed or
        // there is no such frame, nothing is left to wait for and the loop ends now.
        if (RunPluginSetup(state) && FrameWindow::At(state, _FRAME_PLUGINDONE) != nullptr) {
            const WindowId done = FrameId(state, _FRAME_PLUGINDONE);
            Gui::ShowWindow(done, SW_SHOW);
            Gui::UpdateWindow(done);
        } else {
            Gui::PostQuit();
        }
        return 1;
    default: break;
    }
    // Only messages not dealt with above get here; close, confirm and plug-in setup have already
    // returned.
    KeepMainWindowBehindFrame(state, message, static_cast<_dword>(wParam));
    return 0;
}

void OnFrameWindowButton(int kind, YalmoLauncherButton* button, FrameWindow& frame) {
    LauncherState* current = State();
    if (current == nullptr) return;
    LauncherState& state = *current;
    // Buttons with work of their own are finished by HandleFrameButton. Of the rest only the close
    // button means something here.
    if (HandleFrameButton(kind, button, frame) || kind != _BUTTON_CLOSE) return;
    switch (CloseActionOf(frame)) {
    case FrameClose::AskToLeave:
        // WM_CLOSE comes back to OnFrameWindowMessage, which calls ConfirmExit again. That does
        // not ask twice: with an empty address a 1 means mExitState is already _EXIT_USER or
        // _EXIT_PROGRAM, so the second call agrees at once and the quit is posted there.
        if (ConfirmExit(state, frame.mWindow, u"") == 1) Gui::SendMessage(frame.mWindow, WM_CLOSE);
        break;
    case FrameClose::EndProgram: EndProgram(state); break;
    case FrameClose::Hide: Gui::ShowWindow(frame.mWindow, SW_HIDE); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Page callbacks
// ---------------------------------------------------------------------------------------------

// The page events are decided in web/; a page that hands over ends the frame stage.
void OnPageNavigateComplete(WebWindow& page) {
    LauncherState* current = State();
    if (current == nullptr) return;
    const NavigateOutcome outcome = PageEvents::NavigateComplete(*current, page);
    // The stage moves before the quit is posted, so whatever follows the loop finds it up to date.
    // The two flags are independent; a page may set one without the other.
    if (outcome.mGamePageReached) AdvanceGameStage(*current, StageEvent::GamePageReached);
    if (outcome.mHandOver) Gui::PostQuit();
}

void OnPageBeforeNavigate(WebWindow& page) {
    if (LauncherState* current = State()) PageEvents::BeforeNavigate(*current, page);
}

void OnPageDocumentComplete(WebWindow&) {
    if (LauncherState* current = State()) PageEvents::DocumentComplete(*current);
}

void OnPageDestroyed(WebWindow& page) {
    if (LauncherState* current = State()) PageList::Forget(*current, &page);
}

// ---------------------------------------------------------------------------------------------
// Shared operations
// ---------------------------------------------------------------------------------------------

int ConfirmExit(LauncherState& state, WindowId owner, StringPtr address) {
    if (state.mExitState == _EXIT_USER || state.mExitState == _EXIT_PROGRAM) return 1;
    // The message box below lets other messages in while it is open, so a second close can arrive
    // meanwhile. It is turned down here instead of opening another box.
    if (state.mExitState == _EXIT_CONFIRMING) return 0;
    // With an address, leaving means going to that page: no question is asked and mExitState stays
    // as it was.
    if (!address.IsEmpty()) {
        SwitchLocation(state, false, address);
        return 1;
    }
    if (ShowConfirmFrame(state, u"", Tr(kExitQuestion), _CONFIRM_LEAVE)) return 0;
    // When a page follows the launcher frame, that page becomes the box's owner, so the box comes
    // up in front of it and not behind.
    FrameWindow* launcher = FrameWindow::At(state, _FRAME_LAUNCHER);
    if (launcher != nullptr && owner == launcher->mWindow && launcher->mFollowingPage != 0)
        owner = launcher->mFollowingPage;
    state.mExitState = _EXIT_CONFIRMING;
    const int answer = Desktop::MessageBox(owner, Tr(kExitQuestion), state.mTitle, MB_ICONQUESTION | MB_YESNO);
    // A box that could not be shown counts as yes.
    if (answer != IDYES && answer != 0) {
        state.mExitState = _EXIT_NONE;
        return 0;
    }
    state.mExitState = _EXIT_USER;
    return 1;
}

// Sends the main page to address and sets mMcType to match; without a main page the mode is left
// alone. With restart the page window is replaced by a new one at the same place instead of being
// reused. It does not end the message loop: callers that need that post the quit afterwards.
void SwitchLocation(LauncherState& state, bool restart, StringPtr address) {
    Trace(u"[MC] Switch location to: %ls, restart %d", AddressForLog(address), restart ? 1 : 0);
    state.mParamWaitStart = 0;
    WebWindow* page = PageList::MainPage(state);
    if (page == nullptr) return;
    // Position, kind and follower are all read before RemovePage, because the old window can no
    // longer be asked afterwards.
    if (restart && Gui::IsWindow(page->Parent())) {
        const WindowId parent = page->Parent();
        const Rect screen = Gui::GetWindowRect(page->Window());
        // A page floating over its frame is replaced by one floating at the same place.
        const bool floating = Gui::GetParent(page->Window()) != parent;
        const Rect owner = Gui::GetWindowRect(parent);
        // A floating page is placed relative to its owner's outer corner: a page at (300, 200)
        // over an owner at (250, 150) gives (50, 50). A child page needs coordinates within the
        // parent's client area, hence the conversion.
        const Point origin = floating ? Point{screen.mLeft - owner.mLeft, screen.mTop - owner.mTop}
                                      : Gui::ScreenToClient(parent, Point{screen.mLeft, screen.mTop});
        const int type = floating ? _WEB_POPUP : _WEB_CHILD;
        FrameWindow* frame = FrameWindow::FromWindow(parent);
        const bool followed = frame != nullptr && frame->mFollowingPage == page->Window();
        // The game window lives inside the page: it goes first, with its loader.
        for (WindowId w = GameOf(state).mWindow; w != 0; w = Gui::GetParent(w)) {
            // The walk climbs from the game window through its parents. Only if it meets this page
            // is the game destroyed; a game window elsewhere is left alone.
            if (w == page->Window()) {
                DestroyGameWindow(GameOf(state));
                break;
            }
        }
        PageList::RemovePage(state, page->Window());
        // It may point at the page just removed.
        state.mGamePage = nullptr;
        page = WebWindow::Create(parent, origin.mX, origin.mY, screen.Width(), screen.Height(), type);
        if (page == nullptr) return;
        // Callbacks and options come before Navigate, so the events of the first navigation
        // already reach the handlers above.
        page->InstallLauncherCallbacks();
        page->SetBrowserOptions();
        PageList::MarkMainPage(state, page);
        // The frame still holds the old window's id, which ConfirmExit would otherwise use as the
        // owner of its box.
        if (followed) frame->mFollowingPage = page->Window();
    }
    page->Navigate(address);
    // Tested before the frame addresses: a page already reporting this address is in web mode even
    // if the address is in that list.
    if (page->Location() == address) {
        state.mMcType = _MC_WEB;
        return;
    }
    if (PageAddress::MatchesAny(address, state.mFrameURLs)) {
        state.mMcType = _MC_FRAME;
        Trace(u"[MC] Switching to frame url %ls", AddressForLog(address));
        // A frame address leads back to the choice before the game, so the game stage is given up
        // and the pending refresh is cleared, which lets Refresh work again.
        AdvanceGameStage(state, StageEvent::Abandoned);
        state.mRefreshPending = 0;
        return;
    }
    state.mMcType = _MC_WEB;
}

// The index only names the frame to hide; what is done depends on mPendingConfirm. That is reset
// at the end, so a second confirm message for the same question does nothing.
void RunConfirmed(LauncherState& state, int index) {
    HideFrame(state, index);
    switch (state.mPendingConfirm) {
    case _CONFIRM_LEAVE:
        state.mExitState = _EXIT_USER;
        Gui::PostQuit();
        break;
    case _CONFIRM_CLEANCACHE: CleanCacheFiles(state, HasOwnLoader(state)); break;
    case _CONFIRM_REFRESH: Refresh(state); break;
    default: break;
    }
    state.mPendingConfirm = _CONFIRM_NONE;
}

// Picks the mildest refresh that fits: the visible page when no game is showing, a reload of the
// loader in direct mode, a message to a game that reported its login, and otherwise a new page at
// the same address.
void Refresh(LauncherState& state) {
    GameSession& session = GameOf(state);
    const WindowId game = session.mWindow;
    LoaderHost& host = session.Host();
    if (!Gui::IsWindow(game) || !Gui::IsVisible(game) || !host.IsLoaded()) {
        PageList::RefreshVisiblePage(state);
        return;
    }
    // Further requests are dropped while one is under way, so repeated clicks do not tear the game
    // down again halfway.
    if (state.mRefreshPending != 0) return;
    ++state.mRefreshPending;
    if (state.mMcType == _MC_DIRECT) {
        Trace(u"[MC] Refresh, re-initializing");
        // The old loader has to be down before its successor is prepared. The game window itself
        // is kept and handed to PrepareDisplay, and loading comes last.
        host.Teardown();
        PrepareDirectLoader(state);
        PrepareDisplay(session, game);
        PrepareAndLoad(session);
    } else if (state.mLoginDone != 0) {
        Trace(u"[MC] Send msg to game, %d, %d, %d", static_cast<int>(_WM_GAMEREFRESH), 1, 0);
        ForwardToLoader(session, HookMessage{_WM_GAMEREFRESH, 1, 0});
    } else {
        WebWindow* page = PageList::MainPage(state);
        // Copied before the switch, since the restart removes the page it came from. Without a
        // page the address is empty and SwitchLocation does nothing, but the loop still ends.
        const String location = page != nullptr ? page->Location() : String();
        Trace(u"[MC] Refresh %ls", AddressForLog(location));
        SwitchLocation(state, true, location);
        Gui::PostQuit();
    }
}

void ReportGameStart(LauncherState& state, StringPtr pageAddress) {
    // Without a template there is no server information to ask for, so the plug-in setup is
    // fetched straight away.
    if (state.mInfoURLTemplate.IsEmpty()) {
        DownloadPluginSetup(state, state.mPluginURL);
        return;
    }
    WebWindow* page = PageList::MainPage(state);
    if (page == nullptr) {
        // No page means no cookies to wait for: the request goes out at once with an empty cookie
        // text.
        RequestServerInfo(state, pageAddress, u"");
        return;
    }
    // The request carries the portal's cookies, which the browser hands over later.
    page->RequestCookies(state.mInfoURLTemplate, [source = String(pageAddress)](const String& cookie) {
        // Runs after this function may have returned. It therefore owns a copy of the address, as
        // the caller's text may be gone, and looks the state up again instead of holding a
        // reference; without a state the answer is dropped.
        if (LauncherState* current = State()) RequestServerInfo(*current, source, cookie);
    });
}

} // namespace Yalmo
