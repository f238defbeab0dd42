// The effects of the _launcher methods that build windows: frame windows and their controls, and
// the main window's chrome and custom title bar. Each takes the converted script arguments in
// the method's order after the run state, validates them as the method does (a window index
// above 6 or an empty slot: nothing happens) and returns the method's result.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

class LauncherState;
class YalmoLauncherButton;

// ---- Frame windows and their controls ----
void NewFrameWin(LauncherState& state, _dword window, StringPtr caption, int x, int y, int w, int h, _dword type);
void Resize(LauncherState& state, int x, int y, int w, int h, _dword window);
void SetBackground(LauncherState& state, StringPtr image, _dword window);
void SetupRegion(LauncherState& state, StringPtr region, _dword window);
void AddCloseButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                    StringPtr pressed, _dword window);
void AddMinimizeButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                       StringPtr pressed, _dword window);
// The new button object (owned by the script manager, held by the frame), or null.
YalmoLauncherButton* AddUserButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                   StringPtr pressed, _dword cursor, _dword window);
void AddCheckBox(LauncherState& state, _dword id, int x, int y, int w, int h, _dword window);
void AddComboBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                 _dword fontHeight, _dword color2, _dword window);
void AddHotkeyBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                  _dword fontHeight, _dword color2, _dword window);
void AddLabel(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr text, StringPtr font, _dword color,
              _dword fontHeight, _dword alignment, _dword window);
void AddProgressBar(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                    _dword fontHeight, _dword alignment, StringPtr image1, StringPtr image2, _dword window);
// Sends to the main window when it is visible, otherwise to frame window 0; wparam is cut to
// its low 16 bits.
void SendMsg(LauncherState& state, _dword message, int wparam, _dword lparam);

// ---- Main window chrome ----
void SetMinSize(LauncherState& state, int w, int h);
void SetBackgroundLogo(LauncherState& state, StringPtr image);
void SetCustomTitleBarBackground(LauncherState& state, StringPtr left, StringPtr middle, StringPtr right);
void SetCustomTitleBarIcon(LauncherState& state, StringPtr image);
void SetCustomMenuBarMargins(LauncherState& state, int top, int left, int right, int gap);
// The system buttons of the custom title bar; each also records its menu entry.
void AddCustomCloseButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                          StringPtr extra);
void AddCustomMaxButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                        StringPtr extra);
void AddCustomRestoreButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                            StringPtr extra);
void AddCustomMinButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                        StringPtr extra);
void AddCustomTrayButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                         StringPtr extra);

// The title-bar side of the custom menus (the caller has recorded the menu entry): the item goes
// to the right group when group is true, to the left group otherwise.
void AddCustomURLMenu(LauncherState& state, bool group, int order, _dword id, StringPtr address, StringPtr normal,
                      StringPtr hover, StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage);
void AddCustomGameMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, _dword blinkMode);
void AddCustomRefreshMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                          StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage);
void AddCustomCleanMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                        StringPtr pressed, StringPtr label);
void AddCustomBossMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage);
// Also stores the two user texts in the run state.
void AddCustomUserMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, StringPtr userText1, StringPtr userText2, _dword blinkMode,
                       StringPtr blinkImage);
// Also stores the three item texts in the run state.
void AddCustomDropDownMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                           StringPtr pressed, StringPtr item1, StringPtr item2, StringPtr item3);
// Also stores the two IM texts in the run state.
void AddCustomIMMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                     StringPtr label, StringPtr imText1, StringPtr imText2, _dword blinkMode, StringPtr blinkImage,
                     StringPtr blinkImage2);

} // namespace Yalmo
