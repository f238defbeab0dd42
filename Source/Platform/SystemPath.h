// Engine paths at the operating-system boundary. Engine paths are UTF-16 and may use '\' as the
// separator; the system sees UTF-8 with '/'. The file system is case-sensitive while names from
// scripts, archives and portals are not, so a path that does not exist as written is resolved
// component by component without regard to ASCII case.
#pragma once

#include "Common/String.h"

#include <string>

namespace Yalmo {

// UTF-8, '\' turned into '/', nothing else changed.
std::string ToSystemPathExact(StringPtr path);

// As ToSystemPathExact; when that names nothing, every component that does not exist as written
// is replaced by the first entry (in byte order) of its folder that matches without regard to
// ASCII case. Components after the first one that matches nothing are kept as written, so the
// result also serves for creating new files.
std::string ToSystemPath(StringPtr path);

} // namespace Yalmo
