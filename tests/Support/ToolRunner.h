// Runs a built program without a shell and captures what it writes, for the tests that drive the
// publisher tool as a user would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace YalmoTest {

struct ProgramRun {
    int mStatus = -1; // exit status; -1 when it could not be started or did not exit normally
    std::string mOut;
    std::string mErr;
};

inline std::string ReadCapture(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    return text;
}

inline ProgramRun RunProgram(const std::string& program, std::vector<std::string> arguments) {
    ProgramRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return run;
    }
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
        ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.mStatus = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&actions);
    run.mOut = ReadCapture(out);
    run.mErr = ReadCapture(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

} // namespace YalmoTest
