// Desktop shortcuts and the autorun entry as desktop entry files (the freedesktop.org Desktop
// Entry format): a shortcut is a ".desktop" file, the autorun entry one in the XDG autostart
// folder. Every value is written with the format's quoting, so no text can add a line or a key,
// and Exec arguments are quoted so the desktop starts exactly the given program and arguments.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"

#include <string>

namespace Yalmo {

// $XDG_CONFIG_HOME, else ~/.config.
String GetConfigFolder();
// The desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop.
String GetDesktopFolder();

// Writes the shortcut file (mode 0755, replaced in one step) that starts target with the
// arguments (split like a command line) in the working folder; description and icon (a file
// path) are written when not empty. Its name is the shortcut file's name without extension.
bool CreateShortcut(StringPtr target, StringPtr workingFolder, StringPtr shortcutFile, StringPtr description,
                    StringPtr arguments, StringPtr icon);
// Starts programPath at log-in: the entry "<valueName>.desktop" in the autostart folder. A value
// name that is empty or is not a plain file name ('/', "." or "..") fails.
bool SetAutoRun(StringPtr programPath, StringPtr valueName);

// A string value: '\' and control characters escaped, a leading space as "\s".
std::string DesktopEntryString(StringPtr text);
// An Exec value: each argument quoted where needed, '%' doubled, then escaped as a string.
std::string DesktopEntryExec(const Array<String>& argv);

} // namespace Yalmo
