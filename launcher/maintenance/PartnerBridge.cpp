#include "maintenance/PartnerBridge.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "core/BrandingSettings.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Yalmo {

namespace {

class PartnerEventHandler final : public IClientProcMsgEventHandler {
public:
    int OnEvent0() override { return 0; }
    int OnEvent1() override { return 0; }
    int OnEvent2() override { return 0; }
    int OnEvent3() override { return 0; }
};

// One handler serves every client: it has no state, and a client may call it for as long as the
// process lives.
PartnerEventHandler sEventHandler;

void PutLittleEndian(_byte* out, _dword value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<_byte>(value >> (8 * i));
}

PartnerBridge& GetBridge(LauncherState& state) {
    MaintenanceState& maintenance = GetMaintenanceState(state);
    if (maintenance.mPartner == nullptr) maintenance.mPartner = new PartnerBridge();
    return *maintenance.mPartner;
}

// Loads the library at path when it is absolute (a bare name would let the library search path
// pick the code) and a regular file that other users may not write. The
// module comes from the descriptor that was checked, so a file swapped in meanwhile is not run.
void* OpenLibrary(StringPtr path) {
    if (!path.StartsWith(u'/')) return nullptr;
    // Non-blocking: opening a named pipe must not wait for a writer.
    const int fd = ::open(StringEncoding::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    void* library = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWOTH) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        library = ::dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        Trace(u"[MC] Partner library refused: not a regular file, or others may write it: %ls", path);
    }
    ::close(fd);
    return library;
}

} // namespace

void DestroyPartnerBridge(PartnerBridge*& bridge) {
    // The library and its clients stay: the partner's threads may still run in them.
    delete bridge;
    bridge = nullptr;
}

void SetPartnerLibraryPath(LauncherState& state, StringPtr path) {
    GetBridge(state).mLibraryPath = path;
}

std::string Utf8Prefix(StringPtr text, int maxBytes) {
    std::string bytes = StringEncoding::ToUtf8(text);
    if (bytes.size() <= static_cast<size_t>(maxBytes)) return bytes;
    size_t end = static_cast<size_t>(maxBytes);
    // Back up over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    bytes.resize(end);
    return bytes;
}

ByteBuffer BuildPartnerMessage(int first, int second, StringPtr text1, StringPtr text2, int* byteCount) {
    const std::string one = Utf8Prefix(text1, _PARTNER_TEXT1_MAX);
    const std::string two = Utf8Prefix(text2, _PARTNER_TEXT2_MAX);
    const int payload = static_cast<int>(one.size() + two.size()) + 4;
    const int count = 2 * payload + 8;
    const size_t size = static_cast<size_t>(std::max(payload + 16, count));
    ByteBuffer message;
    if (!message.Allocate(size)) {
        if (byteCount != nullptr) *byteCount = 0;
        return message;
    }
    _byte* out = message.Data();
    std::memset(out, 0, size);
    PutLittleEndian(out, 3, 4);
    PutLittleEndian(out + 4, static_cast<_dword>(payload), 4);
    PutLittleEndian(out + 8, static_cast<_dword>(second), 4);
    PutLittleEndian(out + 12, static_cast<_dword>(first), 4);
    PutLittleEndian(out + 16, static_cast<_dword>(one.size()), 2);
    std::memcpy(out + 18, one.data(), one.size());
    PutLittleEndian(out + 18 + one.size(), static_cast<_dword>(two.size()), 2);
    std::memcpy(out + 20 + one.size(), two.data(), two.size());
    if (byteCount != nullptr) *byteCount = count;
    return message;
}

bool CreatePartnerClientObject(LauncherState& state, StringPtr commandLine) {
    PartnerBridge& bridge = GetBridge(state);
    if (bridge.mLibrary == nullptr) {
        const String path =
            bridge.mLibraryPath.IsEmpty() ? BrandingSettings::Applied().mPartnerLibrary : bridge.mLibraryPath;
        bridge.mLibrary = OpenLibrary(path);
        if (bridge.mLibrary == nullptr) {
            Trace(u"[MC] Load PartnerProcMsgHelper library failed!");
            return false;
        }
    }
    auto create = reinterpret_cast<CreateClientProcMsgObjectFunction>(::dlsym(bridge.mLibrary, _PARTNER_FACTORY));
    if (create == nullptr) {
        Trace(u"[MC] Load PartnerProcMsgHelper function failed!");
        return false;
    }
    IClientProcMsgObject* client = create();
    if (client == nullptr) {
        Trace(u"[MC] Create partner client object failed!");
        return false;
    }
    if (bridge.mClient != nullptr) bridge.mSuperseded.Append(bridge.mClient);
    bridge.mClient = client;
    Trace(u"[MC] Create partner client object Success!");
    client->Start();
    client->SetEventHandler(&sEventHandler);
    const std::string command = Utf8Prefix(commandLine, _PARTNER_COMMAND_MAX);
    client->Connect(command.c_str());
    return true;
}

bool SendToPartnerClient(LauncherState& state, int first, int second, StringPtr text1, StringPtr text2) {
    MaintenanceState& maintenance = GetMaintenanceState(state);
    if (maintenance.mPartner == nullptr || maintenance.mPartner->mClient == nullptr) return false;
    IClientProcMsgObject* client = maintenance.mPartner->mClient;
    int count = 0;
    ByteBuffer message = BuildPartnerMessage(first, second, text1, text2, &count);
    if (message.IsEmpty()) return false;
    if (client->IsReady() == 0) return false;
    const unsigned code = client->Send(count, message.Data());
    if (code == 0) {
        Trace(u"[MC] Send msg to partner client success!");
        return true;
    }
    Trace(u"[MC] Send msg to partner client failed! Error Code:%u", code);
    return false;
}

bool ForwardPartnerMessage(LauncherState& state, const PartnerMessageRecord* record) {
    if (record == nullptr || record->mFirst == 0 || record->mSecond == 0) return false;
    return SendToPartnerClient(state, record->mFirst, record->mSecond, record->mText1, record->mText2);
}

} // namespace Yalmo
