// The launcher program's own options, taken from the front of its arguments before anything
// else happens; everything after them is the configuration script's command line.
//
//   --help          print the usage and exit
//   --version       print the version and exit
//   --script FILE   run the script file FILE instead of the embedded "launcher.lua"
//   --              end of the options (the rest goes to the script even when it starts with --)
#pragma once

#include "Common/Array.h"
#include "Common/String.h"

namespace Yalmo {

struct LauncherOptions {
    bool mHelp = false;
    bool mVersion = false;
    // Empty: the embedded script (or the fallback file).
    String mScript;
    // The arguments for the script's command line, in order (program name excluded).
    Array<const char*> mArguments;
    // Set when the options are malformed (an unknown option, --script without a file).
    String mError;
};

LauncherOptions ParseLauncherOptions(int argc, const char* const* argv);

// The usage text, with the program's name.
String LauncherUsage(StringPtr programName);

} // namespace Yalmo
