// yalmo script: runs a script file in the engine's script manager, with print and _info writing
// to the log on standard output; optionally dumps the call profile and the allocation table.
// With --launcher it checks a launcher script instead: yalmo-launcher-check beside this program
// does that, so that the tool itself needs none of the desktop libraries.

#include "Command.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Script/LuaScriptManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

constexpr const char* kName = "script";
// Caps for a script run from the command line (the launcher's own scripts are trusted).
constexpr long long kDefaultMemoryMiB = 256;
constexpr long long kDefaultInstructions = 2000000000;
constexpr const char* kUsage =
    "usage: yalmo script FILE [--profile] [--allocs N] [--files] [--max-memory MIB] [--max-instructions N] | "
    "yalmo script --launcher FILE [--resources EXE|DIR] [--cmd TEXT] [--exe NAME]";

// A count option: digits only, 0 to max.
bool ParseCount(const char* text, long long max, long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || n < 0 || n > max) return false;
    value = n;
    return true;
}

IScriptManager& Manager() {
    return *EngineScriptManager();
}

// Registration data of print and _info: their identities for the profiler.
const char kPrintData = 0;
const char kInfoData = 0;

// print(...) and _info(...): the arguments' texts joined by tabs, as one trace line.
int PrintToLog(lua_State* state) {
    IScriptManager& manager = Manager();
    manager.ProfileNativeEnter(manager.BeginNativeCall(nullptr, state));
    {
        String line;
        for (int i = 0; i < manager.GetArgCount(); ++i) {
            if (i > 0) line += u"\t";
            line += StringPtr(manager.GetArgString(i));
        }
        Trace(u"%ls", line);
    }
    manager.ProfileNativeLeave();
    return manager.ReturnNothing();
}

bool gScriptFailed = false;
void OnScriptError(StringPtr) {
    gScriptFailed = true;
}

// The script's error text (with its traceback) goes to standard error, everything else to the
// log on standard output.
void ErrorToStderr(const char16_t* text, void*, bool newline) {
    const std::string bytes = StringEncoding::ToUtf8(text);
    std::fprintf(stderr, "%s%s", bytes.c_str(), newline ? "\n" : "");
}

// Runs the launcher-script check in the program made for it; returns only when that fails to start.
int RunLauncherCheck(const char* file, const std::string& resources, const std::string& cmd,
                     const std::string& exeName) {
    std::string program = StringEncoding::ToUtf8(GetModulePath());
    program = program.substr(0, program.rfind('/') + 1) + "yalmo-launcher-check";
    std::vector<std::string> args = {program, file};
    if (!resources.empty()) args.insert(args.end(), {"--resources", resources});
    if (!cmd.empty()) args.insert(args.end(), {"--cmd", cmd});
    if (!exeName.empty()) args.insert(args.end(), {"--exe", exeName});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    PrintError(kName, "cannot start \"" + program + "\": " + std::strerror(errno));
    return 1;
}

int Run(int argc, char** argv) {
    const char* file = nullptr;
    bool profile = false;
    bool launcher = false;
    std::string resources, cmd, exeName;
    int allocs = 0;
    bool files = false;
    long long memoryMiB = kDefaultMemoryMiB, instructions = kDefaultInstructions;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--launcher")) {
            launcher = true;
        } else if ((!std::strcmp(argv[i], "--resources") || !std::strcmp(argv[i], "--cmd") ||
                    !std::strcmp(argv[i], "--exe")) &&
                   i + 1 < argc) {
            std::string& value = argv[i][2] == 'r' ? resources : argv[i][2] == 'c' ? cmd : exeName;
            value = argv[++i];
        } else if (!std::strcmp(argv[i], "--profile")) {
            profile = true;
        } else if (!std::strcmp(argv[i], "--files")) {
            files = true;
        } else if (!std::strcmp(argv[i], "--max-memory") && i + 1 < argc) {
            if (!ParseCount(argv[++i], 1 << 20, memoryMiB)) {
                PrintError(kName, "--max-memory needs a size in MiB (0: no cap)");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--max-instructions") && i + 1 < argc) {
            if (!ParseCount(argv[++i], 0x7FFFFFFFFFFFFFFFll, instructions)) {
                PrintError(kName, "--max-instructions needs a count (0: no cap)");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--allocs") && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || n < 1 || n > 0x7FFFFFFF) {
                PrintError(kName, "--allocs needs a positive byte count");
                return 2;
            }
            allocs = static_cast<int>(n);
        } else if (argv[i][0] == '-' || file != nullptr) {
            PrintError(kName, std::string("unexpected argument \"") + argv[i] + "\"");
            return 2;
        } else {
            file = argv[i];
        }
    }
    if (file == nullptr) {
        PrintError(kName, kUsage);
        return 2;
    }
    if (launcher) return RunLauncherCheck(file, resources, cmd, exeName);
    const String path = StringEncoding::FromUtf8(file);
    if (!FileExists(path)) {
        PrintError(kName, std::string("cannot read \"") + file + "\"");
        return 1;
    }

    // print() writes through the log, so the script's own lines show without --verbose.
    SetLogEnabled(true);
    SetLogTimestamp(false);
    SetTraceSink(&ConsoleSink, nullptr);
    SetErrorSink(&ErrorToStderr, nullptr);
    int status = 0;
    {
        LuaScriptManager manager;
        manager.SetErrorCallback(&OnScriptError);
        // A script from the command line reads no files unless asked, and a runaway one ends.
        if (!files) manager.RemoveFileAccess();
        manager.SetLimits(static_cast<_qword>(memoryMiB) << 20, static_cast<_qword>(instructions));
        // Profiling first, so the functions published below are timed too.
        if (profile) manager.EnableProfile(1);
        manager.RegisterFunction("print", const_cast<char*>(&kPrintData), &PrintToLog, false);
        manager.RegisterFunction("_info", const_cast<char*>(&kInfoData), &PrintToLog, false);
        if (allocs > 0) manager.AllocStats(allocs);
        const Variable result = manager.ExecuteFile(path, 0);
        if (result.Type() == Variable::_TYPE_NORESULT) {
            PrintError(kName, std::string("cannot read \"") + file + "\" or it is empty");
            status = 1;
        } else if (gScriptFailed) {
            status = 1;
        }
        if (allocs > 0) manager.AllocStats(0);
        if (profile) {
            manager.DumpProfile();
            // Dumped once here; not again when the manager goes.
            manager.EnableProfile(0);
        }
    }
    return status;
}

} // namespace

YALMO_COMMAND("script",
              "script FILE [--profile] [--allocs N] [--files] [--max-memory MIB] [--max-instructions N] | script "
              "--launcher FILE [--resources EXE|DIR] ...",
              "run a script file; print the call profile and allocation table when asked; or check a launcher "
              "script: what it configures and which resources it lacks",
              Run);
