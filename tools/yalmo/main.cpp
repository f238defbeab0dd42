// yalmo: the publisher's command-line tool (packing, digests, archives, manifests, resources).

#include "Command.h"

#include "Common/Log.h"

#include <cstdio>
#include <cstring>

using namespace YalmoTool;

// The usage column is padded to 44 characters; a longer usage is not cut but pushes its summary to
// the right.
static void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: yalmo [--verbose] COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  %-44s %s\n", c.usage, c.summary);
    std::fprintf(out, "\n  yalmo --help                                 this list\n"
                      "  yalmo COMMAND --help                         the usage of one command\n"
                      "  --verbose                                    also show the engine's log lines\n"
                      "  -                                            as OUT: standard output\n");
}

// Returns the chosen command's own result, or 2 when the command is missing or unknown.
int main(int argc, char** argv) {
    // --verbose may stand anywhere; the commands never see it.
    bool verbose = false;
    // Compacts argv in place: kept never passes i, so no unread argument is overwritten. "yalmo
    // --verbose pack a" becomes "yalmo pack a" with kept at 3.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Ends the shortened list, cutting off stale entries left behind it.
    argv[argc] = nullptr;
    // The engine's own log lines are for diagnosing the tool, not part of its output.
    Yalmo::SetLogEnabled(verbose);
    // Tested after the removal, so "yalmo --verbose" alone also lands here.
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        PrintHelp(stdout);
        return 0;
    }
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        // A help flag at any position wins, and the command does not run.
        for (int i = 2; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
                std::printf("usage: yalmo %s\n  %s\n", c.usage, c.summary);
                if (c.details != nullptr) std::printf("  %s\n", c.details);
                // Flushing here lets a failed write show in the exit code.
                return std::fflush(stdout) == 0 ? 0 : 1;
            }
        }
        // The command finds its own name in argv[0] and its arguments from argv[1].
        return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "yalmo: unknown command \"%s\" (see yalmo --help)\n", argv[1]);
    return 2;
}
