#include "program/LauncherStartup.h"

#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Platform/ResourceArchive.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "core/MainWindow.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/Web/WebPage.h"
#include "Platform/WebAddress.h"
#include "program/LauncherHandlers.h"
#include "program/LauncherParts.h"
#include "program/StageLoop.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"
#include "game/GameMethods.h"
#include "maintenance/ClientFiles.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PortalDownloads.h"
#include "maintenance/SelfUpdate.h"
#include "program/LauncherMethods.h"
#include "web/PageList.h"
#include "web/Popups.h"
#include "web/WebWindow.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/SkinImage.h"
#include "windows/TrayBossKey.h"

#include <memory>
#include <unistd.h>

namespace Yalmo {

namespace {

constexpr char16_t kScriptName[] = u"launcher.lua";
// The program's icon among the resources.
constexpr char16_t kIconResource[] = u"ICON101.png";
// How long a full progress bar stays up before the progress window goes.
constexpr _dword kProgressEndMs = 50;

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

// The windows that maintenance shows belong to the frame windows.
WindowId ProgressWindow(LauncherState& state) {
    FrameWindow* frame = FrameWindow::At(state, _FRAME_PROGRESS);
    return frame != nullptr ? frame->mWindow : 0;
}

void SetProgress(LauncherState& state, float value) {
    if (FrameWindow* frame = FrameWindow::At(state, _FRAME_PROGRESS)) frame->SetProgress(value);
}

bool ShowCleanCacheConfirmation(LauncherState& state, StringPtr text) {
    return ShowConfirmFrame(state, u"", text, _CONFIRM_CLEANCACHE);
}

WindowId DialogOwner(LauncherState& state) {
    FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER);
    if (frame == nullptr) return 0;
    WebWindow* popup = state.mFramePopupPages[_FRAME_LAUNCHER];
    return popup != nullptr ? popup->Window() : frame->mWindow;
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
    // Start-up after the script: the progress window, autorun, data folder, logging, start mode.
    void Configure();
    // The first pass's preparations and the stage loop.
    void Loop();
    void Shutdown();

    LauncherState& mState;
    const LauncherRun& mRun;
    std::unique_ptr<MainWindow> mMainWindow;
    std::unique_ptr<LuaScriptManager> mScriptManager;
    bool mProgressShown = false;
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

void LauncherProgram::Configure() {
    if (const WindowId progress = ProgressWindow(mState)) {
        Gui::ShowWindow(progress, SW_SHOW);
        Gui::UpdateWindow(progress);
        mProgressShown = true;
        if (mState.mStartMode == _START_COPY) SetProgress(mState, 0.95f);
        if (mState.mStartMode == _START_DELETE) SetProgress(mState, 0.99f);
    }
    if (mState.mAppAutoStart != 0) WriteAutoRun(mState);
    if (EnterDataFolder(mState, mRun.mModulePath).IsEmpty())
        ReportError(u"[MC] Cannot enter the data folder, staying in %ls", GetCurrentFolder());
    EnableLogging();
    RunStartMode(mState);
}

void LauncherProgram::Loop() {
    if (ProgressWindow(mState) != 0) RunMaintenanceWorker(mState);
    CopyExecutableToDataFolder(mState);
    ReadBossKeyFile(mState);
    AttachFramePages(mState);
    if (mState.mMcType == _MC_FRAME) {
        if (FrameWindow* frame = FrameWindow::At(mState, _FRAME_LAUNCHER)) {
            const std::unique_ptr<Image> icon = LoadSkinImage(kIconResource);
            Gui::SetIcon(frame->mWindow, icon.get());
            Gui::SetWindowText(frame->mWindow, mState.mTitle);
        }
        if (WebWindow* page = PageList::MainPage(mState)) {
            Trace(u"[MC] Show page at: %ls", AddressForLog(mState.mFrameStartPage));
            page->Navigate(mState.mFrameStartPage);
        }
        if (!mState.mHallURL.IsEmpty()) StartHallDownload(mState);
    }
    if (mProgressShown && ProgressWindow(mState) != 0) {
        SetProgress(mState, 1.0f);
        Gui::Wait(kProgressEndMs);
        FrameWindow::Destroy(mState, _FRAME_PROGRESS);
    }
    RunStageLoop(mState);
}

void LauncherProgram::Shutdown() {
    // The pages go before the main window that holds them, so that each is still a window when
    // its record is released.
    if (mState.mGamePage != nullptr) {
        PageList::RemovePage(mState, mState.mGamePage->Window());
        mState.mGamePage = nullptr;
    }
    PageList::DestroyAllPages(mState);
    DestroyMainWindow(mState);
    FrameWindow* prompt = FrameWindow::At(mState, _FRAME_PLUGINPROMPT);
    FrameWindow* launcher = FrameWindow::At(mState, _FRAME_LAUNCHER);
    if (!PluginsInstalled(mState) && mState.mExitState == _EXIT_USER && prompt != nullptr) {
        Gui::ShowWindow(prompt->mWindow, SW_SHOW);
        Gui::UpdateWindow(prompt->mWindow);
        if (launcher != nullptr) StagePump(launcher->mWindow, nullptr, true);
    }
    for (int slot = _FRAME_COUNT - 1; slot >= 0; --slot) FrameWindow::Destroy(mState, slot);
    Popups::DestroyPopups(mState);
    GameOf(mState).Host().Teardown();
    StopPortalDownloads(mState);
    ShutdownScriptManager();
}

int LauncherProgram::Run() {
    TakeCommandLine();
    SetLoaderResourceModule(mRun.mModulePath);
    CheckAndRepairPlugins(mState, mRun.mModulePath);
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
    if (FrameWindow::Create(mState, _FRAME_LAUNCHER, Rect::FromSize(0, 0, 800, 600), mState.mTitle, _FRAME_LAYERED) ==
        nullptr)
        ReportError(u"[MC] Cannot create the launcher frame");
    InstallLauncherHooks(mState);
    SetMaintenanceHooks({&ProgressWindow, &SetProgress, &ShowCleanCacheConfirmation, &DialogOwner});

    if (!RunScript() || mState.mAbort != 0) {
        for (int slot = _FRAME_COUNT - 1; slot >= 0; --slot) FrameWindow::Destroy(mState, slot);
        PageList::DestroyAllPages(mState);
        ShutdownScriptManager();
        return _EXIT_CODE_ABORT;
    }
    // A direct start shows no page: the web process started for the first one goes.
    if (mState.mMcType == _MC_DIRECT) WebHost::ReleaseSpare();
    // The portal page loads while the data folder, the start mode and the file maintenance are
    // dealt with; the launcher sees its events from the first pass's navigation on. An update
    // copy about to replace the old program shows no portal.
    if (mState.mMcType == _MC_FRAME && mState.mStartMode != _START_COPY) {
        if (WebWindow* page = PageList::MainPage(mState)) page->Preload(mState.mFrameStartPage);
    }
    Configure();
    if (mState.mExitState == _EXIT_NONE) Loop();
    Shutdown();
    return _EXIT_CODE_OK;
}

} // namespace

int RunLauncher(LauncherState& state, const LauncherRun& run) {
    LauncherProgram program(state, run);
    return program.Run();
}

} // namespace Yalmo
