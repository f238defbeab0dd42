// yalmo: the publisher's command-line tool (packing, digests, archives, manifests, resources).

#include "Command.h"

#include <cstdio>
#include <cstring>

using namespace YalmoTool;

static void PrintHelp(FILE* out) {
    std::fprintf(out, "usage: yalmo COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  %-44s %s\n", c.usage, c.summary);
    std::fprintf(out, "\n  yalmo --help                                 this list\n");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        PrintHelp(stdout);
        return 0;
    }
    for (const Command& c : Commands()) {
        if (!std::strcmp(c.name, argv[1])) return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "yalmo: unknown command \"%s\" (see yalmo --help)\n", argv[1]);
    return 2;
}
