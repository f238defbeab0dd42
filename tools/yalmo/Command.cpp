/*
 * Keeps the list that registrars fill during static initialisation and hands out sorted copies,
 * beside the shared error printer.
 */
#include "Command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace YalmoTool {

// Built on first use, so registrars in other source files can run in any order.
static std::vector<Command>& Registry() {
    static std::vector<Command> sCommands;
    return sCommands;
}

CommandRegistrar::CommandRegistrar(const Command& command) {
    Registry().push_back(command);
}

std::vector<Command> Commands() {
    std::vector<Command> list = Registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return list;
}

void PrintError(const char* command, const std::string& message) {
    std::fprintf(stderr, "yalmo %s: %s\n", command, message.c_str());
}

} // namespace YalmoTool
