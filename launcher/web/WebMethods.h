// The effects of the _launcher methods that belong to the web windows: the frame's portal page,
// the page address lists, the exit address and kick command, the system browser and the IM
// window's settings. Each takes the converted script arguments in the method's order.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// A web window of the type in frame window `window` (0..6, existing) at (x, y) with (w, h),
// registered as the frame's main page; frame mode; the address becomes frameStartPage.
void AddWebWindow(LauncherState& state, int x, int y, int w, int h, StringPtr address, _dword type, bool forceShow,
                  _dword window);
// Each non-empty argument is appended, in order.
void SetFrameURLs(LauncherState& state, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4);
void SetQuietURLs(LauncherState& state, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4);
// An empty argument keeps the old value.
void SetExitURL(LauncherState& state, StringPtr address);
void SetKickFunc(LauncherState& state, StringPtr name);
// Opens the address in the user's browser; nothing for an empty address.
void Browse(LauncherState& state, StringPtr address);
void SetIMParams(LauncherState& state, _dword a1, _dword a2, _dword a3, _dword a4, _dword a5, _dword a6, StringPtr t1,
                 StringPtr t2);
void SetIMTitleBg(LauncherState& state, StringPtr image);
void SetIMCloseButton(LauncherState& state, StringPtr normal, StringPtr hover, _dword x, _dword y);

} // namespace Yalmo
