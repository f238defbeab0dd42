// LoaderHost: where the game's loader module comes from (a file the configuration script wrote,
// a cached download, or a download with fallback hosts), how it is verified, loaded and set up
// with environment pairs, how its exports are called and how it is unloaded. One host lives in
// the run state for the whole process and is reset by Teardown at the end of every stage pass.
//
// Everything runs on the main thread; only the download runs on a transfer worker, which writes
// the download buffer and the progress value. Typical use by the stage flow:
//   SetSource, ChooseFolder, AddEnvironment...   when the game parameters arrive
//   Prefetch()                                    then, so the download overlaps the game
//                                                 window's set-up
//   Prepare(game window)                          from the game window's creation; 1: Load now
//   on every game tick while !IsLoaded():         if (Poll()) Load();
//   CallUpdate / CallRender / CallMessage          from the game window's tick and hooks
//   Teardown()                                    at the end of the pass
//
// The download, its checks and the write are one verified fetch (Storage/VerifiedFetch): fallback
// hosts from "cdnip", the size cap, unpacking, the digest and, with a publisher key (the build's
// YALMO_PUBLISHER_KEY, or SetPublisherKey), the publisher's detached Ed25519 signature of the
// loader module's bytes (unpacked), served at "<loader address>.sig" from the same host; a missing
// or bad signature counts like a digest mismatch. The signature is kept beside the file as
// "yalmo3d.lod.sig", so a cached file is used only with a valid one, and Load checks it again
// over the very bytes it loads.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/Gui/Messages.h"
#include "Storage/VerifiedFetch.h"
#include "game/HostWindow.h"
#include "game/LoadingDisplay.h"

#include <yalmo/loader.h>

namespace Yalmo {

// The loader file's name in the data folder.
inline constexpr char16_t _LOADER_FILE_NAME[] = u"yalmo3d.lod";
// The environment pair key whose value lists the alternative download hosts ("a|b|c").
inline constexpr char16_t _ENV_KEY_CDNIP[] = u"cdnip";

class LoaderHost {
public:
    // Largest loader (downloaded, packed or unpacked) accepted by default.
    static constexpr _qword _DEFAULT_SIZE_LIMIT = 256u << 20;
    // A download whose progress stays at exactly 0.0 or 0.5 this long moves to the next host.
    static constexpr _dword _WATCHDOG_MS = VerifiedFetch::_WATCHDOG_MS;
    // Load attempts of one downloaded file per pass, and the wait before the first retry (it
    // doubles with each further failure).
    static constexpr int _MAX_LOAD_ATTEMPTS = 3;
    static constexpr _dword _RETRY_DELAY_MS = 1000;

    LoaderHost();
    ~LoaderHost();
    LoaderHost(const LoaderHost&) = delete;
    LoaderHost& operator=(const LoaderHost&) = delete;

    // ---- Source ----
    // The loader address (tab characters trimmed at both ends) and the MD5 text it must have.
    // "local:\\PATH" and "local://PATH" name a file and are accepted only from the configuration
    // script (fromScript); other addresses must be http or https. A refused address leaves the
    // address empty, so nothing is loaded, and shows an error in the game window.
    void SetSource(StringPtr address, StringPtr expectedMd5, bool fromScript);
    // Chooses and enters the data folder and sets the loader path to "<folder>/yalmo3d.lod":
    // the current folder when name is empty or useCurrentFolder is set; otherwise the folder the
    // install file of name (its last path component) names, or the per-user data folder, which
    // the install file then records. False when the folder can not be created or entered; the
    // error text then names the folder and the cause, and no loader path is kept.
    bool ChooseFolder(StringPtr name, int requiredMiB, bool useCurrentFolder);
    // Adds one environment pair from "key=value" (split at the first "="); a text without "="
    // is a value with defaultKey. A "cdnip" pair also sets the alternative hosts.
    void AddEnvironment(StringPtr text, StringPtr defaultKey);

    // ---- Life cycle ----
    // Remembers the game window and decides whether the loader file is ready: a local file, or
    // a cached file whose MD5 text matches (a packed one is unpacked in place first). Returns 1
    // when Load may run now; otherwise starts the download and returns 0.
    int Prepare(WindowId gameWindow);
    // Before there is a game window: checks the cache as Prepare does and, when it does not
    // hold the loader, starts the download, which Prepare then takes over.
    void Prefetch();
    // Advances a running download; returns 1 when the loader file has just been verified and
    // written (or, after a failed Load, when the next attempt is due).
    int Poll();
    // Verifies the file at the loader path through one open descriptor, loads that descriptor,
    // calls _YalmoCreate and _YalmoSetup for each pair. 1 when loaded and set up; 0 when a
    // module is already hosted in this process, the file fails its check, the module lacks an
    // export or refuses _YalmoCreate (the module then stays loaded until Teardown).
    int Load();
    // Calls _YalmoDelete and unloads the module.
    void Unload();
    // Unload, remove the process marker, release the loading display, stop the download,
    // delete a file written under a temporary name, and return to the empty state.
    void Teardown();

    // ---- The module ----
    bool IsLoaded() const { return mModule != nullptr; }
    bool HasUpdate() const { return mUpdate != nullptr; }
    bool HasRender() const { return mRender != nullptr; }
    bool HasMessage() const { return mMessage != nullptr; }
    bool HasProgressExport() const { return mProgressExport != nullptr; }
    int CallUpdate(_dword elapsedMs);
    void CallRender();
    // _YalmoRender calls since the module was loaded (frame rates are measured with it).
    long GetRenderCount() const { return mRenderCount; }
    // 0 when the module lacks _YalmoMessage. A _WM_INVOKE is handed on in the loader's form.
    LResult CallMessage(_dword message, WParam wParam, LParam lParam);
    // The module reported its first frame (the loading display ends).
    bool IsStarted() const { return mStarted; }
    void SetStarted() { mStarted = true; }

    // ---- State for the game window and tests ----
    HostWindow& GetHostWindow() { return mHostWindow; }
    LoadingDisplay& GetDisplay() { return mDisplay; }
    WindowId GetGameWindow() const { return mGameWindow; }
    WindowId GetTopWindow() const { return mTopWindow; }
    _dword GetLastTick() const { return mLastTick; }
    void SetLastTick(_dword now) { mLastTick = now; }
    // Download progress 0.0-1.0 (1.0: the loader file is ready).
    float GetProgress() const;
    // A reason the game can not start that the player should read (empty when none).
    StringPtr GetErrorText() const { return mErrorText; }
    StringPtr GetLoaderAddress() const { return mLoaderAddress; }
    StringPtr GetExpectedMd5() const { return mExpectedMd5; }
    StringPtr GetLoaderPath() const { return mLoaderPath; }
    bool GetDeleteAtTeardown() const { return mDeleteAtTeardown; }
    bool IsDownloading() const { return mFetch.IsRunning(); }
    int GetHostIndex() const { return mFetch.GetHostIndex(); }
    const Array<String>& GetAlternativeHosts() const { return mAlternativeHosts; }
    const Array<String>& GetEnvironmentKeys() const { return mEnvironmentKeys; }
    const Array<String>& GetEnvironmentValues() const { return mEnvironmentValues; }
    // The value the process marker holds while this host has a module loaded.
    _dword GetToken() const;

    // ---- Settings ----
    // Largest loader accepted, packed or unpacked; checked before anything is allocated.
    void SetSizeLimit(_qword bytes) { mSizeLimit = bytes; }
    // The publisher's Ed25519 key (32 bytes as hexadecimal or base64 text; the build's key by
    // default). Empty: no signature is asked for.
    void SetPublisherKey(StringPtr key) { mPublisherKey = key; }
    bool IsFetchingSignature() const { return mFetch.IsFetchingSignature(); }

private:
    bool IsLocalAddress() const;
    // What the loader file must be: the expected digest, the size cap and, for a loader from the
    // web while a publisher key is set, that key.
    FetchCheck Check() const;
    // Hands the fetch the source, the hosts, the check and the target.
    void SetUpFetch();
    // A cached loader file that may be loaded as it is (a packed one is unpacked in place first).
    bool UseCachedFile();
    void StartDownload();
    // Fails the pass with a message for the player (in the player's language) and the log; folder
    // and cause fill a message's conversions.
    void Fail(const char* message, StringPtr folder = nullptr, StringPtr cause = nullptr);
    // The fetch's events as the launcher's log lines.
    static void OnFetchEvent(void* host, VerifiedFetch::Event event, int hostIndex, StringPtr text);
    // Opens, checks and loads the loader file and looks its exports up; false leaves no module.
    bool Open();
    void ClearMarker();
    void ResetExports();

    // Game window and its top-level ancestor.
    WindowId mGameWindow = 0;
    WindowId mTopWindow = 0;
    String mLoaderAddress;
    String mExpectedMd5;
    String mLoaderPath;
    bool mDeleteAtTeardown = false;
    bool mLocalAllowed = false;
    void* mModule = nullptr;
    YalmoCreateFunction mCreate = nullptr;
    YalmoDeleteFunction mDelete = nullptr;
    YalmoSetupFunction mSetup = nullptr;
    YalmoUpdateFunction mUpdate = nullptr;
    YalmoRenderFunction mRender = nullptr;
    YalmoMessageFunction mMessage = nullptr;
    YalmoProgressFunction mProgressExport = nullptr;
    // _YalmoCreate was called on this module (so _YalmoDelete is due).
    bool mCreated = false;
    _dword mLastTick = 0;
    Array<String> mAlternativeHosts;
    Array<String> mEnvironmentKeys;
    Array<String> mEnvironmentValues;
    bool mStarted = false;
    long mRenderCount = 0;
    // A downloaded file is ready and waits for (another) Load.
    bool mDownloaded = false;
    // Prefetch found the cached file good.
    bool mCachedReady = false;
    // A cached or local file is ready (progress 1.0 without a download).
    bool mReady = false;
    int mLoadFailures = 0;
    _dword mRetryAt = 0;
    String mPublisherKey;
    String mErrorText;
    _qword mSizeLimit = _DEFAULT_SIZE_LIMIT;
    VerifiedFetch mFetch;
    HostWindow mHostWindow;
    LoadingDisplay mDisplay;
};

} // namespace Yalmo
