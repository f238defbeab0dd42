// yalmo md5 FILE...: the system's digest text of each file, in the form "TEXT  NAME".

#include "Command.h"
#include "ToolFile.h"

#include "Common/MessageDigest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace YalmoTool;

namespace {

// Handles the arguments one by one and prints a line for each file digested. A file that cannot be
// opened or read gets an error message and makes the final status 1, but the files after it are
// still processed.
int RunMd5(int argc, char** argv) {
    if (argc < 2) {
        PrintError("md5", "usage: yalmo md5 FILE...");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        InputFile input(argv[i]);
        int error = 0;
        Yalmo::MessageDigest digest;
        if (input.IsOpen()) digest = Yalmo::MessageDigest::FileDigest(input.Descriptor(), &error);
        if (!input.IsOpen() || error != 0) {
            // Printed lines may still sit in the buffer; flushing first keeps them ahead of this
            // message when both streams share a terminal.
            std::fflush(stdout);
            PrintError("md5", input.IsOpen() ? std::string(argv[i]) + ": " + std::strerror(error) : input.Error());
            status = 1;
            continue;
        }
        char text[33];
        digest.TextUtf8(text);
        std::printf("%s  %s\n", text, argv[i]);
    }
    return std::fflush(stdout) == 0 ? status : 1;
}

} // namespace

YALMO_COMMAND("md5", "md5 FILE...", "print the digest text of each file", RunMd5);
