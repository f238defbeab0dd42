// A desktop portal played by the tests on a private session bus: it owns the portal's name and
// answers global-shortcut sessions and bindings as told.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace Yalmo::Test {

// What the played portal does with a binding request.
enum class BindAnswer { Bind, Cancel, DropShortcut };

class FakePortal {
public:
    FakePortal(GDBusConnection* bus, bool withShortcuts, BindAnswer answer);
    ~FakePortal();
    // Emits the portal's Activated signal from the given connection (the portal's own or another).
    void EmitActivated(GDBusConnection* from, const std::string& session, const std::string& id);

    bool mNamed = false;
    std::string mSession;
    std::string mBoundId;
    std::string mTrigger;
    bool mClosed = false;

private:
    static void OnNameAcquired(GDBusConnection*, const char*, gpointer data);
    static GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                   gpointer);
    static void OnSessionCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              GDBusMethodInvocation* invocation, gpointer data);
    static void OnCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    void Respond(const std::string& path, const char* sender, guint32 response, GVariant* results);

    GDBusConnection* mBus;
    BindAnswer mAnswer;
    guint mObject = 0;
    guint mSessionObject = 0;
    guint mOwner = 0;
};

// A private session bus for one test (DBUS_SESSION_BUS_ADDRESS points at it while it is up).
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    GDBusConnection* Connect();

private:
    GTestDBus* mDbus;
};

// Runs the default main context until done() holds or a bounded time has passed.
bool RunMainUntil(const std::function<bool()>& done, int milliseconds = 5000);

} // namespace Yalmo::Test
