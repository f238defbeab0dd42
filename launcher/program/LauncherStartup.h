// The launcher's life: start-up (command line, script manager, _launcher, the configuration
// script, the data folder, logging, the start mode), the stage loop and the shutdown.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// What main() hands to start-up (a test running the launcher in-process fills it itself).
struct LauncherRun {
    // The running program: its file name is exeName; the "data" folder beside it may become the
    // data folder; autorun and shortcuts start it.
    String mModulePath;
    // The script's command line, one argument per entry (the program's own options removed).
    Array<const char*> mArguments;
    // A script file to run instead of the embedded "launcher.lua"; empty for the default.
    String mScriptFile;
};

// Exit codes.
inline constexpr int _EXIT_CODE_OK = 0;
inline constexpr int _EXIT_CODE_ABORT = 1; // the script called abort, or its file was unreadable

// Runs the launcher on the calling thread, which must be the GUI thread of a started windowing
// layer. Returns the process exit code.
int RunLauncher(LauncherState& state, const LauncherRun& run);

} // namespace Yalmo
