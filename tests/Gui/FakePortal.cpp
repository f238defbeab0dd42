/*
 * Imitates the desktop portal's GlobalShortcuts interface on a D-Bus connection, with helpers for
 * running a private bus and for waiting on the main loop. A client calls CreateSession and then
 * BindShortcuts; each call is answered with a request path, and its outcome follows as a Response
 * signal on that path. The bind outcome is chosen in the constructor, while the bound id, the
 * trigger and the closing of the session are recorded. Callbacks run from the main context, so
 * calls are served only while it is being iterated.
 */
#include "FakePortal.h"

#include <gtest/gtest.h>

namespace Yalmo::Test {

namespace {

constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against this description and turns down unknown methods and wrong
// argument types before OnCall runs. OnCall can therefore treat whatever is not CreateSession as
// BindShortcuts.
constexpr char kPortalXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr char kSessionXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)xml";

// Drops the leading colon of the unique bus name and replaces its dots, so a client can work out
// the same path before the reply: sender ":1.42", kind "request" and token "t1" give
// "/org/freedesktop/portal/desktop/request/1_42/t1".
std::string PathOf(const char* sender, const char* kind, const char* token) {
    std::string name = sender + 1;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/" + kind + "/" + name + "/" + token;
}

} // namespace

// Without withShortcuts the name is still requested but no object is exported, like a portal that
// lacks this interface. The object is registered before the name, so it is there once the name
// appears; OnNameAcquired sets mNamed later, from the main loop.
FakePortal::FakePortal(GDBusConnection* bus, bool withShortcuts, BindAnswer answer) : mBus(bus), mAnswer(answer) {
    if (withShortcuts) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        static const GDBusInterfaceVTable vtable = {OnCall, OnGetProperty, nullptr, {}};
        mObject =
            g_dbus_connection_register_object(bus, kPortalPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    mOwner = g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          OnNameAcquired, nullptr, this, nullptr);
}

FakePortal::~FakePortal() {
    // The registrations hold this as user data, so they must not outlive the object. An id of 0
    // means nothing was registered.
    if (mObject != 0) g_dbus_connection_unregister_object(mBus, mObject);
    if (mSessionObject != 0) g_dbus_connection_unregister_object(mBus, mSessionObject);
    g_bus_unown_name(mOwner);
}

// Emits on the connection passed in, which need not be mBus, so the caller chooses the signal's
// sender. Emitting only queues the message; the flush blocks until it is written out.
void FakePortal::EmitActivated(GDBusConnection* from, const std::string& session, const std::string& id) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(
        from, nullptr, kPortalPath, "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(osta{sv})", session.c_str(), id.c_str(), static_cast<guint64>(1), &options), nullptr);
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

void FakePortal::OnNameAcquired(GDBusConnection*, const char*, gpointer data) {
    static_cast<FakePortal*>(data)->mNamed = true;
}

GVariant* FakePortal::OnGetProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                                    gpointer) {
    return g_variant_new_uint32(1);
}

void FakePortal::OnSessionCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<FakePortal*>(data)->mClosed = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakePortal::Respond(const std::string& path, const char* sender, guint32 response, GVariant* results) {
    g_dbus_connection_emit_signal(mBus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, results), nullptr);
}

void FakePortal::OnCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (std::string(method) == "CreateSession") {
        GVariant* options = g_variant_get_child_value(parameters, 0);
        const char* token = nullptr;
        const char* sessionToken = nullptr;
        g_variant_lookup(options, "handle_token", "&s", &token);
        g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
        // Both tokens point into options, so the paths must be built before options is released.
        const std::string request = PathOf(sender, "request", token);
        self->mSession = PathOf(sender, "session", sessionToken);
        g_variant_unref(options);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
        static const GDBusInterfaceVTable vtable = {OnSessionCall, nullptr, nullptr, {}};
        // Registered before the reply goes out, so the client can call Close as soon as it learns
        // the handle.
        self->mSessionObject = g_dbus_connection_register_object(self->mBus, self->mSession.c_str(),
                                                                 node->interfaces[0], &vtable, self, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->mSession.c_str()));
        self->Respond(request, sender, 0, g_variant_builder_end(&results));
        return;
    }
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    const char* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    const char* token = nullptr;
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string request = PathOf(sender, "request", token);
    // Only the first shortcut is recorded, so the list must hold at least one. Its id and trigger
    // are borrowed strings and have to be copied before the unrefs below.
    GVariant* first = g_variant_get_child_value(shortcuts, 0);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(first, "(&s@a{sv})", &id, &properties);
    self->mBoundId = id;
    const char* trigger = nullptr;
    if (g_variant_lookup(properties, "preferred_trigger", "&s", &trigger)) self->mTrigger = trigger;
    g_variant_unref(properties);
    g_variant_unref(first);
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Bind hands back the requested list with response 0, DropShortcut an empty list with response
    // 0, and Cancel response 1 with no "shortcuts" entry.
    if (self->mAnswer == BindAnswer::Bind) {
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
    } else {
        g_variant_unref(shortcuts);
        if (self->mAnswer == BindAnswer::DropShortcut) {
            g_variant_builder_add(&results, "{sv}", "shortcuts",
                                  g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
        }
    }
    self->Respond(request, sender, self->mAnswer == BindAnswer::Cancel ? 1 : 0, g_variant_builder_end(&results));
}

PrivateBus::PrivateBus() : mDbus(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(mDbus);
}

PrivateBus::~PrivateBus() {
    g_test_dbus_down(mDbus);
    g_object_unref(mDbus);
}

// Opens a new connection on each call instead of the shared one, so each has its own unique name.
// The caller owns the returned reference; a failed connect marks the test as failed and returns
// null.
GDBusConnection* PrivateBus::Connect() {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(mDbus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    EXPECT_NE(bus, nullptr);
    return bus;
}

bool RunMainUntil(const std::function<bool()>& done, int milliseconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
    // The iteration does not block, so the 1 ms sleep keeps the loop from spinning. The condition
    // is evaluated on every pass and once more at the end, so it must be repeatable, and work
    // finished in the last pass still counts.
    while (!done() && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return done();
}

} // namespace Yalmo::Test
