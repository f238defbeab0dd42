/*
 * Starts programs from argument vectors and hands addresses and documents to the desktop's default
 * handler. Every program start ends in SpawnWithOutput, which builds the argument array and the
 * descriptor set-up for posix_spawn. The child must then be waited for once: RunProcess does so
 * itself, StartAndReap leaves it to a detached thread, and callers of SpawnProcess have to do it.
 * Run and OpenCommandLine choose between starting and opening by testing for an address first and
 * the file's type and execute permission second.
 */
#include "Platform/Process.h"

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/SystemPath.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Yalmo {

namespace {

// True means only that the program was started; its exit status is collected and discarded.
bool StartAndReap(const Array<String>& argv, StringPtr folder) {
    _int pid = SpawnProcess(argv, folder);
    if (pid < 0) return false;
    // Nobody waits for a started program; collect its exit status so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

// "scheme:" with a scheme of at least two characters (one letter would be a drive).
bool IsAddress(StringPtr text) {
    int colon = -1;
    for (int i = 0; i < text.Length(); ++i) {
        char16_t c = text[i];
        if (c == u':') {
            colon = i;
            break;
        }
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && !(i > 0 && other)) return false;
    }
    return colon >= 2;
}

bool OpenWithDefaultHandler(const std::string& uri) {
    GError* error = nullptr;
    gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return opened != FALSE;
}

// SpawnProcess, with the program's standard output on outputFd when it is not negative, and its
// standard error dropped when quiet.
_int SpawnWithOutput(const Array<String>& argv, StringPtr folder, int outputFd, bool quiet) {
    if (argv.Length() == 0 || argv[0].IsEmpty()) return -1;
    std::vector<std::string> arguments;
    // Only the program name goes through the path conversion; the other arguments are passed on as
    // plain UTF-8.
    arguments.push_back(ToSystemPath(argv[0]));
    for (int i = 1; i < argv.Length(); ++i) arguments.push_back(StringEncoding::ToUtf8(argv[i]));
    std::vector<char*> pointers;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings and leave them dangling.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool ok = outputFd < 0 || ::posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO) == 0;
    if (quiet) ok = ok && ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    // The actions run in the child in the order added, so the output descriptor must be copied to
    // standard output before everything from 3 up is closed.
    ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    std::string workingFolder = ToSystemPath(folder);
    if (ok && folder.Length() != 0) ok = ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()) == 0;
    pid_t pid = -1;
    if (ok) {
        bool search = arguments[0].find('/') == std::string::npos;
        int result = search ? ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ)
                            : ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
        if (result != 0) pid = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

_int SpawnProcess(const Array<String>& argv, StringPtr folder) {
    return SpawnWithOutput(argv, folder, -1, false);
}

int RunProcess(const Array<String>& argv, StringPtr folder, ByteBuffer* output, size_t maxOutput, bool quiet) {
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; the copy
    // made on standard output does not carry the flag.
    if (output != nullptr && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = static_cast<pid_t>(SpawnWithOutput(argv, folder, pipeEnds[1], quiet));
    // The parent's write end must go before reading, or the loop below would never see the end of
    // the output. If the start failed, the read ends at once.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    bool tooMuch = false;
    if (pipeEnds[0] >= 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // Bytes already in output count towards maxOutput; reaching the limit exactly is still
            // allowed.
            if (output->Size() + static_cast<size_t>(got) > maxOutput || !output->Append(buffer, got)) {
                tooMuch = true;
                // The killed program still has to be reaped, so control goes on to the wait below.
                if (pid > 0) ::kill(pid, SIGKILL);
                break;
            }
        }
        ::close(pipeEnds[0]);
    }
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit status lies in 0 to 255, so -1 can't be mistaken for one.
    return !tooMuch && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartProcess(StringPtr commandLine, StringPtr folder) {
    Array<String> argv;
    StringFormatter::SplitCommandLine(commandLine, argv);
    return StartAndReap(argv, folder);
}

bool RunElevated(StringPtr file, StringPtr parameters) {
    if (file.Length() == 0) return false;
    Array<String> argv;
    // The file stays one argument even if it contains spaces; only the parameters are split.
    argv.Append(String(file));
    Array<String> rest;
    StringFormatter::SplitCommandLine(parameters, rest);
    for (int i = 0; i < rest.Length(); ++i) argv.Append(rest[i]);
    return StartAndReap(argv, nullptr);
}

bool Run(StringPtr file, StringPtr parameters) {
    if (file.Length() == 0) return false;
    if (IsAddress(file)) return OpenWithDefaultHandler(StringEncoding::ToUtf8(file));
    std::string path = ToSystemPath(file);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // Folders usually have execute permission too, so the regular-file test is what sends them to
    // the default handler.
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return RunElevated(file, parameters);
    GFile* document = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(document);
    bool opened = uri != nullptr && OpenWithDefaultHandler(uri);
    g_free(uri);
    g_object_unref(document);
    return opened;
}

bool OpenCommandLine(StringPtr text) {
    Array<String> pieces;
    StringFormatter::SplitCommandLine(text, pieces);
    if (pieces.Length() == 0) return false;
    if (IsAddress(pieces[0])) return OpenWithDefaultHandler(StringEncoding::ToUtf8(pieces[0]));
    std::string path = ToSystemPath(pieces[0]);
    struct stat st;
    // An executable gets the pieces as already split, which avoids joining and splitting them
    // again.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
        return StartAndReap(pieces, nullptr);
    return Run(pieces[0], nullptr);
}

} // namespace Yalmo
