// The pre-loaded game pack: a folder whose last component N names its files ("yalmo3d.lod",
// N.yob, N.yoc, N.yod) is copied into the data folder; N.yod is merged into an existing archive
// of that name: resource by resource into a copy of it, which then replaces it in one rename, so
// a process killed during the merge leaves the old archive whole.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// Copies and merges the pack in folder (trailing separators ignored) into dataFolder. A pack
// folder that is the data folder itself (same device and inode) is skipped. False only when an
// archive to merge cannot be opened. A resource manager that existed before is used and kept;
// one made for the merge is destroyed afterwards.
bool InstallPreloadPackInto(StringPtr folder, StringPtr dataFolder);

} // namespace Yalmo
