/*
 * Reads the options from left to right until "--", the first argument that does not start with
 * "--", or an error, then hands what remains to the script. An error returns at once, with the
 * script arguments still empty.
 */
#include "program/LauncherOptions.h"

#include "Common/StringEncoding.h"

#include <cstring>

namespace Yalmo {

LauncherOptions ParseLauncherOptions(int argc, const char* const* argv) {
    LauncherOptions options;
    int i = 1;
    for (; i < argc && argv[i] != nullptr; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        // The argument that stops the loop is not consumed, so "-x" or an address becomes the
        // first script argument.
        if (std::strncmp(argument, "--", 2) != 0) break;
        if (std::strcmp(argument, "--help") == 0) {
            options.mHelp = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options.mVersion = true;
        } else if (std::strcmp(argument, "--script") == 0) {
            // Only a missing or empty value is refused: "--script --help" takes "--help" as the
            // file name.
            if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == 0) {
                options.mError = u"--script needs a file";
                return options;
            }
            options.mScript = StringEncoding::FromUtf8(argv[++i]);
        } else if (std::strncmp(argument, "--script=", 9) == 0 && argument[9] != 0) {
            // A bare "--script=" fails this test and is reported as an unknown option.
            options.mScript = StringEncoding::FromUtf8(argument + 9);
        } else {
            options.mError = String(u"unknown option ") + StringEncoding::FromUtf8(argument);
            return options;
        }
    }
    // Only the pointers are stored, so argv must outlive the options.
    for (; i < argc; ++i)
        if (argv[i] != nullptr) options.mArguments.Append(argv[i]);
    return options;
}

String LauncherUsage(StringPtr programName) {
    String usage = String(u"Usage: ") + programName + u" [--script FILE] [--] [ARGUMENTS...]\n";
    usage += u"Starts the game launcher. ARGUMENTS reach the launcher script as its command line\n"
             u"(for example a portal address).\n\n"
             u"  --script FILE  run FILE instead of the launcher script built into the program\n"
             u"  --version      print the version and exit\n"
             u"  --help         print this help and exit\n";
    return usage;
}

} // namespace Yalmo
