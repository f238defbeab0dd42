/*
 * Owns the run state's maintenance record and runs its background downloads. A PortalTransfer
 * starts with a fresh connection, fills its buffer on a worker thread and can then be asked where
 * the body came from. Those questions must precede Reset, which drops both connection and address.
 * The hooks are one table for the whole process, not part of a LauncherState.
 */
#include "maintenance/MaintenanceState.h"

#include "Platform/WebAddress.h"
#include "Platform/WebTransfer.h"
#include "core/LauncherState.h"
#include "maintenance/PartnerBridge.h"

namespace Yalmo {

namespace {

MaintenanceHooks sHooks;

void DeleteMaintenanceState(MaintenanceState* maintenance) {
    delete maintenance;
}

} // namespace

void SetMaintenanceHooks(const MaintenanceHooks& hooks) {
    // Replaces the whole table, so a hook left null in the new one is gone afterwards.
    sHooks = hooks;
}

const MaintenanceHooks& GetMaintenanceHooks() {
    return sHooks;
}

void PortalTransfer::End() {
    if (mTransfer != nullptr) {
        // The worker writes into this object's buffer and progress, so it is stopped before
        // anything is freed.
        mTransfer->Stop();
        delete mTransfer;
        mTransfer = nullptr;
    }
}

void PortalTransfer::Reset() {
    // Comes first because a running worker still uses the connection and buffer released below.
    End();
    delete mConnection;
    mConnection = nullptr;
    mProgress = 0.0f;
    mBuffer.Clear();
    mAddress.Clear();
    mTargetFile.Clear();
    mKind = _DOWNLOAD_NONE;
    mStallStart = 0;
    mOverHttps = false;
}

bool PortalTransfer::Start(StringPtr address, StringPtr cookie) {
    End();
    delete mConnection;
    mConnection = nullptr;
    mProgress = 0.0f;
    mStallStart = 0;
    mOverHttps = false;
    mBuffer.Clear();
    // Kept even when the start fails; mKind and mTargetFile are not touched, unlike in Reset.
    mAddress = address;
    if (!IsWebAddress(address)) return false;
    // A connection of its own, so the redirect targets of this transfer can be checked afterwards.
    mConnection = WebConnection::Create(false);
    if (mConnection == nullptr) return false;
    mTransfer = StartDownload(address, &mBuffer, _WEB_ASYNC, &mProgress, 0, -1, mConnection, cookie, &mStatus);
    return mTransfer != nullptr;
}

bool PortalTransfer::CameOverHttps() const {
    if (!IsHttpsAddress(mAddress)) return false;
    // The connection records where the address led; a hop to plain http would let anyone on the
    // way choose the bytes.
    return mConnection == nullptr || IsHttpsAddress(mConnection->GetTarget(mAddress));
}

String PortalTransfer::FailureText() const {
    return mStatus.GetState() == WebTransferStatus::_FAILED ? mStatus.GetText() : String();
}

String PortalTransfer::FinalAddress() const {
    return mConnection != nullptr ? mConnection->GetTarget(mAddress) : mAddress;
}

MaintenanceState::MaintenanceState() = default;

MaintenanceState::~MaintenanceState() {
    // PortalTransfer has no destructor of its own, so running workers must be stopped here before
    // their buffers go.
    mDownload.Reset();
    mHall.Reset();
    DestroyPartnerBridge(mPartner);
}

MaintenanceState& GetMaintenanceState(LauncherState& state) {
    if (!state.mMaintenance) state.mMaintenance = {new MaintenanceState(), &DeleteMaintenanceState};
    return *state.mMaintenance;
}

} // namespace Yalmo
