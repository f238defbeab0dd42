// The maintenance subsystem's part of the run state: the portal download record that the
// self-update, the server information and the plug-in setup share, the separate hall download,
// the plug-in check results and the partner bridge. It hangs off LauncherState::mMaintenance and
// is created on first use.
//
// The windows that maintenance shows belong to other subsystems; start-up installs the hooks
// below so that maintenance can reach them without knowing their classes.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/Gui/Messages.h"
#include "Platform/WebTransfer.h"

namespace Yalmo {

class LauncherState;
struct PartnerBridge;

// Kinds of the shared portal download.
inline constexpr int _DOWNLOAD_NONE = 0;
inline constexpr int _DOWNLOAD_PLUGIN = 2;     // the plug-in setup program
inline constexpr int _DOWNLOAD_SERVERINFO = 3; // the information server's answer
inline constexpr int _DOWNLOAD_CLIENT = 5;     // the self-update's new program

// One asynchronous transfer with its buffer and progress. While mTransfer runs, its thread owns
// mBuffer and writes mProgress; the main thread only reads the progress until it stops it.
struct PortalTransfer {
    WorkerThread* mTransfer = nullptr;
    WebConnection* mConnection = nullptr;
    float mProgress = 0.0f;
    ByteBuffer mBuffer;
    String mAddress;    // what was requested
    String mTargetFile; // where a finished program download is written
    int mKind = _DOWNLOAD_NONE;
    _dword mStallStart = 0; // TickCount when the progress stopped at 0 or 0.5; 0 = not stalled
    // The finished body came over https (also after every redirect) and may be started.
    bool mOverHttps = false;
    // How the transfer ended; a transfer the worker gave up on (a redirect that leaves https, a
    // redirect loop...) reports why here.
    WebTransferStatus mStatus;

    // Stops and frees a running transfer; the buffer and the other fields stay.
    void End();
    // End, then everything back to the start values.
    void Reset();
    // Starts fetching address into mBuffer on a worker thread with the cookie. False (nothing
    // runs) when the address is not http(s) or the worker could not start.
    bool Start(StringPtr address, StringPtr cookie);
    // After completion: true when the address and every redirect target were https.
    bool CameOverHttps() const;
    // The address the transfer finally fetched (the newest redirect target), or mAddress.
    String FinalAddress() const;
    // Why the worker gave the transfer up; empty while it runs or after success.
    String FailureText() const;
};

// Hooks into the windows of other subsystems; a null hook means "not there".
struct MaintenanceHooks {
    // The progress window (frame window 6), 0 when it does not exist.
    WindowId (*mProgressWindow)(LauncherState& state) = nullptr;
    // Sets the progress window's bar to a value from 0 to 1.
    void (*mSetProgress)(LauncherState& state, float value) = nullptr;
    // Shows the custom confirmation (frame window 3) centred on the main window with an empty
    // title and the text; false when that window does not exist.
    bool (*mShowConfirmation)(LauncherState& state, StringPtr text) = nullptr;
    // Owner of the script's question boxes: frame window 0's pop-up web window, else frame
    // window 0; 0 for none.
    WindowId (*mDialogOwner)(LauncherState& state) = nullptr;
};
void SetMaintenanceHooks(const MaintenanceHooks& hooks);
const MaintenanceHooks& GetMaintenanceHooks();

struct MaintenanceState {
    MaintenanceState();
    ~MaintenanceState();
    MaintenanceState(const MaintenanceState&) = delete;
    MaintenanceState& operator=(const MaintenanceState&) = delete;

    PortalTransfer mDownload; // shared by the client, plug-in setup and server information
    PortalTransfer mHall;
    // The hall program's expected digest text, given with its address by `download` (optional):
    // with it, the hall program also starts when it came over plain http.
    String mHallDigest;
    bool mHallFinished = false;
    // Where the hall program was saved (empty until it was).
    String mHallFile;

    // Results of the start-up plug-in checks.
    bool mNpapiInstalled = true;
    bool mActiveXInstalled = true;
    bool mPluginNoticeLogged = false;
    // The player confirmed cleaning the cache while the game ran: done when the pass ends.
    bool mCacheCleaningDeferred = false;

    PartnerBridge* mPartner = nullptr;
};

// The record of the run state, created on first use.
MaintenanceState& GetMaintenanceState(LauncherState& state);

} // namespace Yalmo
