/*
 * Implements script methods as small writes to the run state, apart from the environment method,
 * which acts on the process itself. The menu methods all end in AppendMenu, which adds one record
 * to mPendingMenus; they differ in the command id and in which fields they fill.
 */
#include "core/CoreMethods.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "core/LauncherState.h"

#include <cstdlib>

namespace Yalmo {

namespace {

// Records are appended without looking for an equal id, so adding an item twice leaves two records
// in call order.
void AppendMenu(LauncherState& state, int id, StringPtr text, StringPtr address, int bitmap, bool flag, bool custom) {
    PendingMenu menu;
    menu.mId = id;
    menu.mText = text;
    menu.mAddress = address;
    menu.mBitmap = bitmap;
    menu.mFlag = flag;
    menu.mCustom = custom;
    state.mPendingMenus.Append(menu);
}

} // namespace

void Abort(LauncherState& state) {
    state.mAbort = 1;
}

void StartGame(LauncherState& state, StringPtr address) {
    state.mMcType = _MC_WEB;
    state.mStartPage = address;
}

void SetEnvironment(LauncherState&, StringPtr name, StringPtr value) {
    // The name is checked first because "=" separates name from value in the environment.
    if (name.IsEmpty() || name.IndexOf(u'=') >= 0) {
        Trace(u"[MC] Refused environment variable name \"%ls\"", name);
        return;
    }
    // The final 1 makes setenv replace a variable that already exists.
    if (::setenv(StringEncoding::ToUtf8(name).c_str(), StringEncoding::ToUtf8(value).c_str(), 1) != 0)
        Trace(u"[MC] Failed to set environment variable %ls", name);
}

void EnableSystemButton(LauncherState& state, bool on) {
    state.SetWindowFlag(_WF_SYSMENU, on);
}

void EnableMaxButton(LauncherState& state, bool on) {
    state.SetWindowFlag(_WF_MAXBOX, on);
}

void EnableMinButton(LauncherState& state, bool on) {
    state.SetWindowFlag(_WF_MINBOX, on);
}

// The cast turns a bitmap of 0xFFFFFFFF into -1, the record's value for no bitmap.
void AddGameMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right) {
    AppendMenu(state, _CMD_MAINPAGE, text, StringPtr(), static_cast<int>(bitmap), right, false);
}

void AddRefreshMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right) {
    AppendMenu(state, _CMD_REFRESH, text, StringPtr(), static_cast<int>(bitmap), right, false);
}

void AddClearMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right) {
    AppendMenu(state, _CMD_CLEANCACHE, text, StringPtr(), static_cast<int>(bitmap), right, false);
}

void AddShortcutMenu(LauncherState& state, StringPtr text, StringPtr address, _dword bitmap, bool right) {
    AppendMenu(state, _CMD_SHORTCUT, text, address, static_cast<int>(bitmap), right, false);
}

void AddURLMenu(LauncherState& state, _dword id, StringPtr text, StringPtr address, _dword bitmap, bool right) {
    // Compared while still unsigned: 0xFFFFFFFF is refused here instead of becoming id -1 in the
    // cast below. 1000 itself passes.
    if (id > static_cast<_dword>(_CMD_URL_LAST)) return;
    AppendMenu(state, static_cast<int>(id), text, address, static_cast<int>(bitmap), right, false);
}

void AppendCustomMenuRecord(LauncherState& state, int id, StringPtr address, bool flag) {
    AppendMenu(state, id, StringPtr(), address, -1, flag, true);
}

} // namespace Yalmo
