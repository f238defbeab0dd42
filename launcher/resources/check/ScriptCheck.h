// A publisher's check of a launcher script: runs it as the launcher would, but over the headless
// windowing layer, with `_launcher`, `print` and `_info` exactly as the launcher publishes them,
// and reports what it configured: frame windows with their controls (rectangles, images, what
// each button's click does), the main window's title bar and menus, the addresses, the start
// decision, and every image or resource it names that the given resources lack.
#pragma once

#include <cstdio>
#include <string>

namespace Yalmo {

struct ScriptCheckOptions {
    std::string mScript;    // the script file
    std::string mResources; // a launcher executable or a folder of resource files; empty: none
    std::string mCmd;       // the command line the script sees as `cmd`
    std::string mExeName = "yalmoclient";
};

// Writes the report to out and the script's errors to err. Returns 0 when the script ran without
// error and every resource it names exists, 1 otherwise (2: the script could not be read).
int CheckLauncherScript(const ScriptCheckOptions& options, std::FILE* out, std::FILE* err);

} // namespace Yalmo
