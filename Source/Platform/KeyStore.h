// The per-user key store that stands in for the registry: a key is a folder below
// $XDG_CONFIG_HOME/yalmo/registry/, a string value a file in it. Key paths use '\' between
// components ("Software\Vendor\Product"); components and value names are compared without regard
// to ASCII case (stored lower-case). A component that is empty, "." or ".." fails; '/' and '%'
// inside a component are stored escaped ("%2F", "%25"), so no key names anything outside the
// store. Value files are named "=" followed by the value name ("=" alone for the default value),
// so values and subkeys never collide. Files are replaced in one step and readable only by the
// user.
#pragma once

#include "Common/String.h"

namespace Yalmo {

// The store's root folder.
String GetKeyStoreFolder();
// True when the key exists (the counterpart of opening it for reading).
bool KeyExists(StringPtr key);
// Creates the key and its missing parents.
bool CreateKey(StringPtr key);
// Sets a string value, creating the key when missing.
bool SetKeyString(StringPtr key, StringPtr name, StringPtr value);
// False when the key or value is missing.
bool GetKeyString(StringPtr key, StringPtr name, String& value);

} // namespace Yalmo
