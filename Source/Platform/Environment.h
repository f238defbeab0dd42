// The process's folders, identity and environment.
#pragma once

#include "Common/String.h"

namespace Yalmo {

// The current working folder; empty on failure.
String GetCurrentFolder();
// Creates the folder (with its ancestors) and makes it the working folder.
bool SetCurrentFolder(StringPtr path);
// Full path of the running executable.
String GetModulePath();
// The user's home folder ($HOME, else the password database).
String GetUserProfileFolder();

// False when the variable is not set.
bool GetEnvString(StringPtr name, String& text);
// The variable read as an unsigned hexadecimal number (reading stops at the first character
// that is not a hexadecimal digit; no digits give 0). False when the variable is not set.
bool GetEnvInt(StringPtr name, _dword& value);
// Stores value as eight lower-case hexadecimal digits (1 -> "00000001").
bool SetEnvInt(_dword value, StringPtr name);

// Remembers the calling thread as the main thread (the window start-up calls it first).
void SetMainThread();
bool IsMainThread();

// The address of the network card that carries the host's IPv4 address, as
// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X". When the host name resolves to a loopback address (as on
// many Linux systems), the first Ethernet card with an IPv4 address that is not loopback serves.
// Empty when nothing matches.
String GetMacAddress();

} // namespace Yalmo
