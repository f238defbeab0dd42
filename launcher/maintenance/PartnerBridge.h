// The bridge to the partner game platform's client: its helper library creates a client object
// that the launcher starts, connects with the command line it was given and sends the game's
// messages to. The library is outside this system; only the object's operation table (six slots,
// in this order, no virtual destructor) and the message layout are fixed here.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"

#include <string>

namespace Yalmo {

class LauncherState;

// The client object as the helper library makes it.
class IClientProcMsgObject {
public:
    virtual void Start() = 0;                                      // 0
    virtual void Connect(const char* commandLine) = 0;             // 1: UTF-8, zero-terminated
    virtual void Reserved() = 0;                                   // 2: never called
    virtual int IsReady() = 0;                                     // 3: non-zero when a message may be sent
    virtual unsigned Send(int byteCount, const void* message) = 0; // 4: 0 on success
    virtual void SetEventHandler(class IClientProcMsgEventHandler* handler) = 0; // 5

protected:
    ~IClientProcMsgObject() = default; // the library owns it
};

// The launcher takes no events from the client: all four operations return at once.
class IClientProcMsgEventHandler {
public:
    virtual int OnEvent0() = 0;
    virtual int OnEvent1() = 0;
    virtual int OnEvent2() = 0;
    virtual int OnEvent3() = 0;

protected:
    ~IClientProcMsgEventHandler() = default;
};

// The export that creates a client object.
inline constexpr char _PARTNER_FACTORY[] = "CreateClientProcMsgObject";
using CreateClientProcMsgObjectFunction = IClientProcMsgObject* (*)();

// Text limits in UTF-8 bytes (texts are cut at character boundaries).
inline constexpr int _PARTNER_TEXT1_MAX = 63;
inline constexpr int _PARTNER_TEXT2_MAX = 2047;
inline constexpr int _PARTNER_COMMAND_MAX = 2047;

// What message 1281 points to.
struct PartnerMessageRecord {
    int mFirst = 0;
    int mSecond = 0;
    const char16_t* mText1 = nullptr; // null counts as empty
    const char16_t* mText2 = nullptr;
};

struct PartnerBridge {
    String mLibraryPath; // absolute; empty: the branding setting
    void* mLibrary = nullptr;
    IClientProcMsgObject* mClient = nullptr;
    // Clients replaced by a later createPartnerClient: the partner may still use them, so they
    // are kept, never freed.
    Array<IClientProcMsgObject*> mSuperseded;
};
void DestroyPartnerBridge(PartnerBridge*& bridge);

// The helper library's path: the one set for the run state, else the branding setting "partner".
void SetPartnerLibraryPath(LauncherState& state, StringPtr path);

// Loads the library (once, by absolute path only, a regular file other users may not write),
// creates a client object, starts it, gives it the event handler and connects it with the
// command line (never logged). False, with a log line, on failure.
bool CreatePartnerClientObject(LauncherState& state, StringPtr commandLine);
// Message 1281: forwards the record when it exists and both integers are non-zero. False when
// nothing was sent.
bool ForwardPartnerMessage(LauncherState& state, const PartnerMessageRecord* record);
// Builds the message and sends it to the client.
bool SendToPartnerClient(LauncherState& state, int first, int second, StringPtr text1, StringPtr text2);

// The message: 3, payload length, second, first, L1, text 1, L2, text 2 (little-endian, packed),
// zero-filled to max(payload + 16, 2 * payload + 8) bytes, where payload = L1 + L2 + 4; *byteCount
// receives the count the client is given, 2 * payload + 8, which never reaches past the buffer.
ByteBuffer BuildPartnerMessage(int first, int second, StringPtr text1, StringPtr text2, int* byteCount);
// UTF-8 of text cut to at most maxBytes without splitting a character.
std::string Utf8Prefix(StringPtr text, int maxBytes);

} // namespace Yalmo
