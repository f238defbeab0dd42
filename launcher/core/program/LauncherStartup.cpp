#include "core/program/LauncherStartup.h"

#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Platform/DesktopEntry.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/ResourceArchive.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "core/MainWindow.h"
#include "script/LauncherMethods.h"

#include <memory>
#include <unistd.h>

namespace Yalmo {

namespace {

constexpr char16_t kScriptName[] = u"launcher.lua";

// The configuration script's bytes without a UTF-8 byte-order mark.
void DropByteOrderMark(NamedBuffer& buffer) {
    const _byte* data = buffer.Data();
    if (buffer.Size() < 3 || data[0] != 0xEF || data[1] != 0xBB || data[2] != 0xBF) return;
    buffer.Attach(data + 3, buffer.Size() - 3, true);
}

// The script to run: a file given on the command line, else the embedded resource, else the
// file "launcher.lua" in the current folder. False (with a log line) when a named file cannot
// be read; true with an empty buffer when there is no script at all.
bool LoadConfigurationScript(const LauncherRun& run, NamedBuffer& script) {
    if (!run.mScriptFile.IsEmpty()) {
        Trace(u"[MC] Running script file %ls instead of the built-in script", run.mScriptFile);
        if (!ReadFile(script, run.mScriptFile) || script.IsEmpty()) {
            ReportError(u"[MC] Cannot read script file %ls", run.mScriptFile);
            return false;
        }
    } else if (LoadEmbeddedResource(run.mModulePath, kScriptName, script)) {
        script.SetName(kScriptName);
    } else if (FileExists(kScriptName)) {
        if (!ReadFile(script, kScriptName)) script.Clear();
    }
    DropByteOrderMark(script);
    return true;
}

// Both log channels to the standard output, or to the files "<exe>-mc<pid>[Trace].log" and
// "...[Error].log" in the current folder, as "mc.cfg" asks.
void EnableLogging() {
    if (!ReadLauncherConfig().mLog || IsDebuggerAttached()) return;
    if (IsConsoleLogRequested()) {
        SetTraceSink(&ConsoleSink, nullptr);
        SetErrorSink(&ConsoleSink, nullptr);
        return;
    }
    OpenLogFiles(StringFormatter::FormatString(u"mc%d", static_cast<int>(::getpid())));
}

class LauncherProgram {
public:
    LauncherProgram(LauncherState& state, const LauncherRun& run) : mState(state), mRun(run) {}
    ~LauncherProgram();

    int Run();

private:
    void TakeCommandLine();
    bool CreateScriptManager();
    bool RunScript();
    void ShutdownScriptManager();

    LauncherState& mState;
    const LauncherRun& mRun;
    std::unique_ptr<MainWindow> mMainWindow;
    std::unique_ptr<LuaScriptManager> mScriptManager;
};

LauncherProgram::~LauncherProgram() {
    ShutdownScriptManager();
    if (mMainWindow != nullptr && mState.mMainWindow == mMainWindow.get()) {
        mState.mMainWindow = nullptr;
        mState.mWindowRecords[_WINDOW_RECORD_MAIN] = nullptr;
    }
}

void LauncherProgram::TakeCommandLine() {
    // SetCommandLine skips the program name, which is the first entry.
    Array<const char*> argv;
    argv.Append("");
    for (int i = 0; i < mRun.mArguments.Length(); ++i) argv.Append(mRun.mArguments[i]);
    mState.SetCommandLine(argv.Length(), argv.Data());
    mState.SetExeName(mRun.mModulePath);
    mState.mStartDirectory = GetCurrentFolder();
}

bool LauncherProgram::CreateScriptManager() {
    if (EngineScriptManager() == nullptr) {
        mScriptManager = std::make_unique<LuaScriptManager>();
        Trace(u"[KL] Lua ScriptManager Created");
    }
    IScriptManager* manager = EngineScriptManager();
    return manager != nullptr && PublishLauncher(*manager);
}

bool LauncherProgram::RunScript() {
    NamedBuffer script;
    if (!LoadConfigurationScript(mRun, script)) return false;
    if (!script.IsEmpty()) EngineScriptManager()->ExecuteBuffer(script, 0);
    return true;
}

void LauncherProgram::ShutdownScriptManager() {
    mScriptManager.reset();
}

int LauncherProgram::Run() {
    TakeCommandLine();
    if (mState.mMainWindow == nullptr) {
        mMainWindow = std::make_unique<MainWindow>();
        mState.mMainWindow = mMainWindow.get();
    }
    mState.mWindowRecords[_WINDOW_RECORD_MAIN] = mState.mMainWindow;
    if (!CreateScriptManager()) {
        ReportError(u"[MC] Cannot publish the launcher script interface");
        return _EXIT_CODE_ABORT;
    }
    SetLauncherEnvironment();

    if (!RunScript() || mState.mAbort != 0) {
        ShutdownScriptManager();
        return _EXIT_CODE_ABORT;
    }

    if (mState.mAppAutoStart != 0) SetAutoRun(mRun.mModulePath, mState.mTitle);
    EnableLogging();
    return _EXIT_CODE_OK;
}

} // namespace

int RunLauncher(LauncherState& state, const LauncherRun& run) {
    LauncherProgram program(state, run);
    return program.Run();
}

} // namespace Yalmo
