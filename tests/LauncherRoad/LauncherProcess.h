// Runs the real launcher program for end-to-end tests: its own home, data and configuration
// folders, extra environment entries, and both output streams into a log file.
#pragma once

#include "Support/TestFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace YalmoTest {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Starts program (argv[0]) with its own home, data and configuration folders below the folder,
// the extra environment entries, and both output streams into the log file. -1 on failure.
inline pid_t StartLauncher(const YalmoTest::TestFolder& folder, std::vector<std::string> argv,
                           std::vector<std::string> extra, const std::string& logPath) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "YALMO_TEST_JOURNAL="})
            replaced = replaced || text.rfind(name, 0) == 0;
        // An extra entry replaces the inherited one of its name (the first of a name counts).
        for (const std::string& entry : extra)
            replaced = replaced || text.rfind(entry.substr(0, entry.find('=') + 1), 0) == 0;
        if (!replaced) environment.push_back(text);
    }
    environment.push_back("HOME=" + folder.Path());
    environment.push_back("XDG_DATA_HOME=" + folder.Path("data"));
    environment.push_back("XDG_CONFIG_HOME=" + folder.Path("config"));
    for (std::string& text : extra) environment.push_back(std::move(text));
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& text : argv) args.push_back(text.data());
    args.push_back(nullptr);

    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(log);
    return failed == 0 ? pid : -1;
}

} // namespace YalmoTest
