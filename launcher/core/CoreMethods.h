// The _launcher methods whose effect belongs to the launcher core: the start and stage
// switches, the process environment, the main window's box flags and the menu records. Each
// takes the run state first and the converted script arguments in the method's order.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// abort: start-up ends after the script with exit code 1, showing nothing.
void Abort(LauncherState& state);
// startGame: web mode with the address as the main window's start page.
void StartGame(LauncherState& state, StringPtr address);
// setEnvironment: the process variable, at once. An empty name, one holding '=' or a value
// that cannot be stored changes nothing (logged).
void SetEnvironment(LauncherState& state, StringPtr name, StringPtr value);

// enableSystemButton, enableMaxButton, enableMinButton: bits 0x10, 0x20, 0x40 of windowFlags.
void EnableSystemButton(LauncherState& state, bool on);
void EnableMaxButton(LauncherState& state, bool on);
void EnableMinButton(LauncherState& state, bool on);

// The plain menu bar, built from these records when the main window is created.
void AddGameMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right);
void AddRefreshMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right);
void AddClearMenu(LauncherState& state, StringPtr text, _dword bitmap, bool right);
void AddShortcutMenu(LauncherState& state, StringPtr text, StringPtr address, _dword bitmap, bool right);
// Ids above 1000 are refused: those belong to the launcher's own commands.
void AddURLMenu(LauncherState& state, _dword id, StringPtr text, StringPtr address, _dword bitmap, bool right);

// The record every custom title-bar menu item and button leaves in pendingMenus, so that a
// click on its id finds its address: (id, "", address, -1, flag, custom).
void AppendCustomMenuRecord(LauncherState& state, int id, StringPtr address, bool flag);

} // namespace Yalmo
