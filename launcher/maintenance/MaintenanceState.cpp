#include "maintenance/MaintenanceState.h"

#include "Common/StringEncoding.h"
#include "Platform/WebTransfer.h"
#include "core/LauncherState.h"
#include "maintenance/PartnerBridge.h"

#include <arpa/inet.h>

namespace Yalmo {

namespace {

MaintenanceHooks sHooks;

void DeleteMaintenanceState(MaintenanceState* maintenance) {
    delete maintenance;
}

// The scheme's length plus "://" when the address is http(s), else 0.
int WebPrefixLength(StringPtr address) {
    if (address.StartsWith(u"http://", false)) return 7;
    if (address.StartsWith(u"https://", false)) return 8;
    return 0;
}

// The authority of an http(s) address: from after "://" to the first '/', '?' or '#'.
String AuthorityOf(StringPtr address) {
    const int start = WebPrefixLength(address);
    if (start == 0) return String();
    int end = start;
    while (address[end] != 0 && address[end] != u'/' && address[end] != u'?' && address[end] != u'#') ++end;
    return String(address.Str() + start, end - start);
}

} // namespace

void SetMaintenanceHooks(const MaintenanceHooks& hooks) {
    sHooks = hooks;
}

const MaintenanceHooks& GetMaintenanceHooks() {
    return sHooks;
}

void PortalTransfer::End() {
    if (mTransfer != nullptr) {
        mTransfer->Stop();
        delete mTransfer;
        mTransfer = nullptr;
    }
}

void PortalTransfer::Reset() {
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
    mDownload.Reset();
    mHall.Reset();
    DestroyPartnerBridge(mPartner);
}

MaintenanceState& GetMaintenanceState(LauncherState& state) {
    if (!state.mMaintenance) state.mMaintenance = {new MaintenanceState(), &DeleteMaintenanceState};
    return *state.mMaintenance;
}

bool IsHttpsAddress(StringPtr address) {
    return WebPrefixLength(address) == 8;
}

bool IsWebAddress(StringPtr address) {
    return WebPrefixLength(address) != 0;
}

bool IsLoopbackAddress(StringPtr address) {
    String host = AuthorityOf(address);
    if (host.IsEmpty()) return false;
    const int at = host.LastIndexOf(u'@');
    if (at >= 0) host.Remove(0, at + 1);
    if (host.StartsWith(u'[')) {
        const int close = host.IndexOf(u']');
        return close > 0 && String(host.Str() + 1, close - 1) == StringPtr(u"::1");
    }
    const int colon = host.IndexOf(u':');
    if (colon >= 0) host.Remove(colon);
    if (host.Compare(u"localhost", false) == 0) return true;
    in_addr ip{};
    const std::string text = StringEncoding::ToUtf8(host);
    return ::inet_pton(AF_INET, text.c_str(), &ip) == 1 && (ntohl(ip.s_addr) >> 24) == 127;
}

} // namespace Yalmo
