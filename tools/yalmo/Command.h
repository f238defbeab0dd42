#pragma once

#include <string>
#include <vector>

namespace YalmoTool {

// A command's entry point gets its own arguments (argv[0] is the command name) and
// returns the process exit status: 0 success, 1 failure, 2 bad usage.
using CommandMain = int (*)(int argc, char** argv);

struct Command {
    const char* name;
    const char* usage;   // e.g. "md5 FILE..."
    const char* summary; // one line for --help
    const char* details; // more lines for "yalmo COMMAND --help", or null
    CommandMain run;
};

// Every Cmd*.cpp registers its commands at static initialisation.
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command);
};

// Registered commands, sorted by name.
std::vector<Command> Commands();

// One-line error on stderr in the tool's form: "yalmo CMD: message".
void PrintError(const char* command, const std::string& message);

} // namespace YalmoTool

#define YALMO_COMMAND_CONCAT2(a, b) a##b
#define YALMO_COMMAND_CONCAT(a, b) YALMO_COMMAND_CONCAT2(a, b)
#define YALMO_COMMAND(name, usage, summary, fn)                                                                        \
    static const YalmoTool::CommandRegistrar YALMO_COMMAND_CONCAT(sCommand_,                                           \
                                                                  __LINE__)({name, usage, summary, nullptr, fn})
#define YALMO_COMMAND_WITH_DETAILS(name, usage, summary, details, fn)                                                  \
    static const YalmoTool::CommandRegistrar YALMO_COMMAND_CONCAT(sCommand_,                                           \
                                                                  __LINE__)({name, usage, summary, details, fn})
