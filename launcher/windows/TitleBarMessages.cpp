/*
 * Turns window messages and the server-information answer into changes of title-bar items, reached
 * by command id through SetTitleBarItemTexts; it holds no state of its own. HandleTitleBarMessage
 * serves three messages and returns false for the rest, ShowServerInfo fills and reveals items
 * from state.mServerInfo, and ResetTitleBarItems empties and hides them again. Visibility rests on
 * the mode mask: 0 matches neither window mode, so an item with it stays in its list unseen.
 */
#include "windows/TitleBarMessages.h"

#include "Common/Log.h"
#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/TitleBar.h"
#include "windows/TrayBossKey.h"

namespace Yalmo {

bool HandleTitleBarMessage(LauncherState& state, const HookMessage& message) {
    switch (message.mMessage) {
    case _WM_NEWMESSAGE:
        Trace(u"[MC] Got new message");
        StartFlashing(state, _CMD_IM);
        return true;
    case _WM_SERVERNAME: {
        const StringPtr name(reinterpret_cast<const char16_t*>(message.mWParam));
        Trace(u"[MC] Got gs name: %ls", name);
        const String empty;
        const String label(name);
        SetTitleBarItemTexts(state, _CMD_IM, &empty, &label, 255);
        const WindowId main = state.MainWindowId();
        if (main != 0) Gui::SendMessage(main, WM_NCACTIVATE, 1, 0);
        return true;
    }
    case _WM_CLEARHIGHLIGHT:
        Trace(u"[MC] Clear blur state");
        StopFlashing(state);
        return true;
    default: return false;
    }
}

void ShowServerInfo(LauncherState& state) {
    const ServerInfo& info = state.mServerInfo;
    Trace(u"[MC] Server list: %d servers, current %ls", info.mServerNames.Length(), info.mCurrentServer);
    FillServerList(state);
    if (FrameWindow* servers = FrameWindow::At(state, _FRAME_SERVERS)) servers->SetLabelText(0, info.mCurrentServer);
    bool otherServer = false;
    // One name that differs from the current server is enough: {A, B} with A current gives true,
    // while {A} or an empty list gives false and so mask 0 below.
    for (const String& name : info.mServerNames) otherServer = otherServer || name != StringPtr(info.mCurrentServer);
    const String empty;
    SetTitleBarItemTexts(state, _CMD_DROPDOWN, &empty, &info.mCurrentServer, otherServer ? _MASK_ALWAYS : 0);
    SetTitleBarItemTexts(state, _CMD_USERMENU, &empty, &info.mUserLabel, info.mUserLabel.IsEmpty() ? 0 : _MASK_ALWAYS);
    // A gs flag other than "1" leaves the IM item's mask as it was; the item is not hidden here.
    if (info.mGsFlag == StringPtr(u"1")) SetTitleBarItemTexts(state, _CMD_IM, nullptr, nullptr, _MASK_ALWAYS);
    // The message value counts the player's unread messages.
    if (!info.mMessageValue.IsEmpty() && info.mMessageValue != StringPtr(u"0")) StartFlashing(state, _CMD_IM);
    RedrawTitleBar(state);
}

void ResetTitleBarItems(LauncherState& state) {
    const String empty;
    const String imLabel(Tr(_IM_TITLE));
    SetTitleBarItemTexts(state, _CMD_IM, &empty, &imLabel, 0);
    for (int id : {_CMD_USERMENU, _CMD_DROPDOWN, _CMD_EXTRAMENU}) SetTitleBarItemTexts(state, id, &empty, &empty, 0);
}

} // namespace Yalmo
