// The environment variables the launcher sets for the loader module and for every process it
// starts, and the one it reads.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

inline constexpr char16_t _ENV_MICRO_CLIENT[] = u"[MICRO-CLIENT]";
// The loader host's identity marker: 0 while no loader module is loaded.
inline constexpr char16_t _ENV_LOADER_MARKER[] = u"[YALMO-3D]";
inline constexpr char16_t _ENV_DEBUG[] = u"[YALMO-DEBUG]";

// "[MICRO-CLIENT]" = "00000001" and "[YALMO-3D]" = "00000000", so that a marker inherited from
// a parent process never counts. Call before any thread starts: the environment is not
// thread-safe.
void SetLauncherEnvironment();

// True when "[YALMO-DEBUG]" is exactly "YES": the log goes to the standard output.
bool IsConsoleLogRequested();

} // namespace Yalmo
