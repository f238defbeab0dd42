// The pre-loaded game pack: a folder whose last component N names its files ("yalmo3d.lod",
// N.yob, N.yoc, N.yod) is copied into the data folder; N.yod is merged into an existing archive
// of that name resource by resource through the hash archive, whose ordered writes leave each
// resource either old or new when the process is killed during the merge.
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
