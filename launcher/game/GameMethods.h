// The game hosting effects of the _launcher methods setLoader and startLoader.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class GameSession;

// The resource that carries the packed loader module in the launcher program.
inline constexpr char16_t _LOADER_RESOURCE[] = u"YALMO3D.LOD";

// The data folder is the one of appName, or the current folder with useCurrentPath.
//
// setLoader(name, force): writes the loader module file from the embedded resource name (packed
// or not) into the data folder ("<current folder>/data" with useCurrentPath) under the file
// name part of name. An existing file is kept unless force is set. mLoaderPath is set only when
// the file was written; a failure logs "[MC] Failed to create loader file %ls".
void SetLoader(GameSession& game, bool useCurrentPath, StringPtr appName, StringPtr name, bool force);
// startLoader(name, p1..p9), the loader's part of direct mode: always writes the file (never into
// "data"), records it as mLoaderPath when written, and appends the non-empty p1..p9 to
// mEnvironmentStrings.
void StartLoader(GameSession& game, bool useCurrentPath, StringPtr appName, StringPtr name, StringPtr p1, StringPtr p2,
                 StringPtr p3, StringPtr p4, StringPtr p5, StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9);

// The file whose resources SetLoader and StartLoader read (empty: the running program).
void SetLoaderResourceModule(StringPtr modulePath);

} // namespace Yalmo
