// yalmo-launcher-check: the check behind `yalmo script --launcher` (resources/check/ScriptCheck.h).
// It runs the launcher's own script interface, so it loads the desktop libraries; it is a program
// of its own so that every other command of the tool starts without them.
//   yalmo-launcher-check FILE [--resources EXE|DIR] [--cmd TEXT] [--exe NAME]

#include "Common/Log.h"
#include "resources/check/ScriptCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    Yalmo::ScriptCheckOptions check;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "--resources") || !std::strcmp(argv[i], "--cmd") ||
             !std::strcmp(argv[i], "--exe")) &&
            i + 1 < argc) {
            std::string& value = argv[i][2] == 'r' ? check.mResources : argv[i][2] == 'c' ? check.mCmd : check.mExeName;
            value = argv[++i];
        } else if (argv[i][0] == '-' || !check.mScript.empty()) {
            std::fprintf(stderr, "yalmo script: unexpected argument \"%s\"\n", argv[i]);
            return 2;
        } else {
            check.mScript = argv[i];
        }
    }
    if (check.mScript.empty()) {
        std::fprintf(stderr, "usage: yalmo script --launcher FILE [--resources EXE|DIR] [--cmd TEXT] [--exe NAME]\n");
        return 2;
    }
    // The checked script's print() lines go through the log as well.
    Yalmo::SetLogEnabled(true);
    return Yalmo::CheckLauncherScript(check, stdout, stderr);
}
