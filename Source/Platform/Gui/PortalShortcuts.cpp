/*
 * Binds global shortcuts over D-Bus through the desktop portal and calls the owner back when one
 * is pressed. Each shortcut has its own Binding, which walks a chain of asynchronous steps:
 * session bus, portal owner, interface version, CreateSession, BindShortcuts. The last two steps
 * are answered twice, first by a method reply that names a request object and then by a Response
 * signal on that object. Every step starts the next from its callback, and a failure on the way
 * ends in Report. Destroying the Binding cancels whatever step is pending and closes its session.
 */
#include "Platform/Gui/PortalShortcuts.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Messages.h"

#include <gio/gio.h>
#include <unistd.h>

namespace Yalmo {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
// Limits the wait for a method reply only. The user may take longer in the portal's dialog,
// because that answer comes as a Response signal, which has no timeout here.
constexpr int kCallTimeoutMs = 5000;

// A null cause is logged as "refused".
void LogFailure(int id, const char* step, const char* cause) {
    Trace(u"[MC] Global shortcut %d through the desktop portal not bound (%ls: %ls); the X key grab stays", id,
          StringEncoding::FromUtf8(step), StringEncoding::FromUtf8(cause != nullptr ? cause : "refused"));
}

} // namespace

// One shortcut's way through the portal: the bus, the portal's unique name (signals are taken from
// that sender only), a session, the binding, then Activated signals until it is unbound.
struct PortalShortcuts::Binding {
    // Not owned; the owner holds this binding in its map, and OnActivated reaches the shared
    // callback through it.
    PortalShortcuts* mOwner = nullptr;
    int mId = 0;
    std::string mTrigger;
    std::string mDescription;
    std::string mToken;
    Bound mOnBound;
    // Passed to each call of the chain, so that one cancel stops whichever is pending. Only the
    // Close call in the destructor goes without it.
    GCancellable* mCancel = g_cancellable_new();
    GDBusConnection* mBus = nullptr;
    std::string mPortal;  // unique bus name of the portal
    // Empty until CreateSession has succeeded. Finished and OnRequestMade also read this to tell
    // which of the two requests a reply belongs to.
    std::string mSession; // session object path
    std::string mRequest; // request object path being awaited
    // Zero means no subscription, for this watch and the next one.
    guint mResponseWatch = 0;
    guint mActivatedWatch = 0;
    // Set by the first outcome, good or bad; later ones are dropped.
    bool mReported = false;
    // Gate for OnActivated: presses are passed on only after a reported success.
    bool mBound = false;

    // The callbacks hold a bare pointer to this object, so they must be cut off before it goes.
    // Cancelling makes a pending call finish with G_IO_ERROR_CANCELLED, which the callbacks check
    // before they touch the pointer, and unsubscribing stops the signals. Without a bus nothing
    // was subscribed and no session exists.
    ~Binding() {
        g_cancellable_cancel(mCancel);
        if (mBus != nullptr) {
            if (mResponseWatch != 0) g_dbus_connection_signal_unsubscribe(mBus, mResponseWatch);
            if (mActivatedWatch != 0) g_dbus_connection_signal_unsubscribe(mBus, mActivatedWatch);
            if (!mSession.empty()) {
                // Sent without mCancel, which is already cancelled and would stop this call too,
                // and with null user data, because the reply arrives when the binding no longer
                // exists.
                g_dbus_connection_call(mBus, mPortal.c_str(), mSession.c_str(), "org.freedesktop.portal.Session",
                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                       OnClosed, nullptr);
            }
            g_object_unref(mBus);
        }
        g_object_unref(mCancel);
    }

    // The pending call holds the connection until the portal has the message, even after this
    // binding (which held the last reference) is gone.
    static void OnClosed(GObject* source, GAsyncResult* result, gpointer) {
        // The outcome makes no difference by now; the call is finished only to release its reply
        // or error.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr) g_error_free(error);
    }

    // Delivers the single outcome of the binding. Both flags are set before mOnBound runs, so a
    // second report, such as a Response arriving after a timeout was reported, changes nothing and
    // mBound stays false.
    void Report(bool bound, const char* step, const char* cause) {
        if (mReported) return;
        mReported = true;
        mBound = bound;
        if (!bound) LogFailure(mId, step, cause);
        if (mOnBound) mOnBound(mId, bound);
    }

    // The object path the portal gives a request or session made with this token.
    std::string PathFor(const char* kind) const {
        // For the unique name ":1.42" and the token "yalmo_1234_1", PathFor("request") gives
        // "/org/freedesktop/portal/desktop/request/1_42/yalmo_1234_1". Dots are replaced because
        // an object path element may hold only letters, digits and underscores.
        std::string sender = g_dbus_connection_get_unique_name(mBus) + 1; // without the ':'
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        return std::string(kPortalPath) + "/" + kind + "/" + sender + "/" + mToken;
    }

    // Waits for the Response of the request at path; subscribed before the call that makes it,
    // so a quick portal cannot answer before anybody listens.
    void AwaitResponse(const std::string& path, GDBusSignalCallback onResponse) {
        // One request is awaited at a time, so the watch of the previous one is dropped first.
        // This also serves OnRequestMade when the portal returns a different path.
        if (mResponseWatch != 0) g_dbus_connection_signal_unsubscribe(mBus, mResponseWatch);
        mRequest = path;
        mResponseWatch =
            g_dbus_connection_signal_subscribe(mBus, mPortal.c_str(), kRequestInterface, "Response", path.c_str(),
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, this, nullptr);
    }

    // Finishes a call of the binding at data: the binding, or null when the call was cancelled
    // (the binding is gone) or failed (reported as the failure of step, or of the request that
    // was made when step is null).
    static Binding* Finished(GObject* source, GAsyncResult* result, gpointer data, const char* step, GVariant** reply);
    static void OnBus(GObject*, GAsyncResult* result, gpointer data);
    static void OnPortalOwner(GObject* source, GAsyncResult* result, gpointer data);
    static void OnVersion(GObject* source, GAsyncResult* result, gpointer data);
    static void OnRequestMade(GObject* source, GAsyncResult* result, gpointer data);
    static void OnSessionResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer data);
    static void OnBindResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer data);
    static void OnActivated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer data);

    // The result comes later, from the main context, so OnBus does not run inside Bind.
    void Start() { g_bus_get(G_BUS_TYPE_SESSION, mCancel, OnBus, this); }
    void CreateSession();
    void BindShortcut();
};

namespace {

// Accepts null, which is what a successful call leaves in error.
bool Cancelled(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

// When a binding is returned, *reply is set and the caller must unref it; when null is returned
// there is no reply to release.
PortalShortcuts::Binding* PortalShortcuts::Binding::Finished(GObject* source, GAsyncResult* result, gpointer data,
                                                             const char* step, GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancelled call belongs to a binding that is gone: nothing of it may be touched.
    if (Cancelled(error)) {
        g_error_free(error);
        return nullptr;
    }
    auto* self = static_cast<Binding*>(data);
    if (*reply == nullptr) {
        // With a null step the session tells the two requests apart: it is still empty while
        // CreateSession is being answered and filled by the time BindShortcuts is sent.
        self->Report(false,
                     step != nullptr          ? step
                     : self->mSession.empty() ? "CreateSession"
                                              : "BindShortcuts",
                     error->message);
        g_error_free(error);
        return nullptr;
    }
    return self;
}

void PortalShortcuts::Binding::OnBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // As in Finished, the cancelled case is sorted out before data is used, since the binding it
    // pointed to has been destroyed.
    if (Cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<Binding*>(data);
    if (bus == nullptr) {
        self->Report(false, "session bus", error->message);
        g_error_free(error);
        return;
    }
    // Takes over the reference from g_bus_get_finish; the destructor releases it.
    self->mBus = bus;
    // The bus daemon answers with an error when nobody owns the portal's name, and Finished then
    // reports that there is no desktop portal.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, self->mCancel, OnPortalOwner, self);
}

void PortalShortcuts::Binding::OnPortalOwner(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = nullptr;
    Binding* self = Finished(source, result, data, "no desktop portal", &reply);
    if (self == nullptr) return;
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // owner points into the reply, so it is copied before the reply is released.
    self->mPortal = owner;
    g_variant_unref(reply);
    // A portal without the interface answers the property read with an error.
    g_dbus_connection_call(self->mBus, self->mPortal.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, self->mCancel, OnVersion, self);
}

void PortalShortcuts::Binding::OnVersion(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = nullptr;
    Binding* self = Finished(source, result, data, "the portal offers no global shortcuts", &reply);
    if (self == nullptr) return;
    // The version number itself is not looked at; a successful read is enough to show that the
    // interface exists.
    g_variant_unref(reply);
    self->CreateSession();
}

void PortalShortcuts::Binding::CreateSession() {
    // The handle_token below must be the last element of this path, otherwise the portal would
    // answer on an object nobody watches.
    AwaitResponse(PathFor("request"), OnSessionResponse);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(mToken.c_str()));
    // The same token can serve both handles because request and session paths differ in their kind
    // element.
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(mToken.c_str()));
    g_dbus_connection_call(mBus, mPortal.c_str(), kPortalPath, kShortcutsInterface, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, mCancel, OnRequestMade, this);
}

// Shared by CreateSession and BindShortcuts. The reply only names the request object; the real
// result follows in its Response signal.
void PortalShortcuts::Binding::OnRequestMade(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = nullptr;
    Binding* self = Finished(source, result, data, nullptr, &reply);
    if (self == nullptr) return;
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // Older portals ignore the token and name the request themselves.
    if (self->mRequest != path) {
        // Moves the watch to the path actually in use and picks the handler by whether a session
        // exists yet.
        self->AwaitResponse(path, self->mSession.empty() ? OnSessionResponse : OnBindResponse);
    }
    g_variant_unref(reply);
}

void PortalShortcuts::Binding::OnSessionResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                                                 GVariant* parameters, gpointer data) {
    auto* self = static_cast<Binding*>(data);
    // Reading a variant with a format that does not match its type is a programming error in GLib,
    // so a signal of another shape is ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    // Portal response codes are 0 for success, 1 for cancelled by the user and 2 for ended in some
    // other way.
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const char* session = nullptr;
    // The handle is accepted as a plain string or as an object path; a lookup with the wrong type
    // simply fails, so both are tried.
    if (response == 0 && !g_variant_lookup(results, "session_handle", "&s", &session)) {
        g_variant_lookup(results, "session_handle", "&o", &session);
    }
    // The handle is later sent as an object path argument and used as the target of Close, so a
    // string that is not a valid path counts as no session. It is copied here because it points
    // into results.
    if (session != nullptr && g_variant_is_object_path(session)) self->mSession = session;
    g_variant_unref(results);
    if (self->mSession.empty()) {
        self->Report(false, "CreateSession", response == 1 ? "cancelled by the user" : "no session");
        return;
    }
    self->BindShortcut();
}

void PortalShortcuts::Binding::BindShortcut() {
    // Subscribed before the bind call so that no early press is missed by the watch; OnActivated
    // still drops presses until mBound is set. The signal comes from the portal object, not from
    // the session object.
    mActivatedWatch =
        g_dbus_connection_signal_subscribe(mBus, mPortal.c_str(), kShortcutsInterface, "Activated", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnActivated, this, nullptr);
    // The second request needs a path of its own. This suffix must equal the one added to the
    // handle_token below.
    AwaitResponse(PathFor("request") + "_bind", OnBindResponse);
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(mDescription.c_str()));
    // Without a trigger the option is left out, and the choice of key is left to the portal and
    // the user.
    if (!mTrigger.empty()) {
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(mTrigger.c_str()));
    }
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // Id 5 becomes "hotkey-5". OnBindResponse and OnActivated build the same text to recognise the
    // shortcut, so the three must change together.
    const std::string name = "hotkey-" + std::to_string(mId);
    g_variant_builder_add(&shortcuts, "(s@a{sv})", name.c_str(), g_variant_builder_end(&shortcut));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = mToken + "_bind";
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(mBus, mPortal.c_str(), kPortalPath, kShortcutsInterface, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", mSession.c_str(), &shortcuts, "", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, mCancel, OnRequestMade, this);
}

void PortalShortcuts::Binding::OnBindResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                                              GVariant* parameters, gpointer data) {
    auto* self = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // The portal lists what it bound; the user may have dropped the shortcut in its dialog.
    bool bound = false;
    const std::string name = "hotkey-" + std::to_string(self->mId);
    // A missing list, or one of another type, gives null and so counts as not bound.
    GVariant* list =
        response == 0 ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    if (list != nullptr) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const char* id = nullptr;
        GVariant* properties = nullptr;
        // id is borrowed from the list, but properties is a new reference on each round and has to
        // be released in the loop.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            if (name == id) bound = true;
            g_variant_unref(properties);
        }
        g_variant_unref(list);
    }
    g_variant_unref(results);
    if (bound) Trace(u"[MC] Global shortcut %d bound through the desktop portal", self->mId);
    self->Report(bound, "BindShortcuts", response == 1 ? "cancelled by the user" : "not bound");
}

void PortalShortcuts::Binding::OnActivated(GDBusConnection*, const char*, const char*, const char*, const char*,
                                           GVariant* parameters, gpointer data) {
    auto* self = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    // The timestamp and the options are skipped by passing null; the two strings point into
    // parameters.
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    // Bindings on the shared session bus connection all watch the same portal object, so each one
    // sees the presses of the others and must pick out its own by session and name.
    if (!self->mBound || self->mSession != session || "hotkey-" + std::to_string(self->mId) != id) return;
    if (self->mOwner->mOnActivated) self->mOwner->mOnActivated(self->mId);
}

PortalShortcuts::PortalShortcuts(Activated onActivated) : mOnActivated(std::move(onActivated)) {}

// Defined here because destroying the map needs the complete Binding type. Each remaining binding
// cancels its calls and closes its session.
PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::Bind(int id, const std::string& trigger, const std::string& description, Bound onBound) {
    auto binding = std::make_unique<Binding>();
    binding->mOwner = this;
    binding->mId = id;
    binding->mTrigger = trigger;
    binding->mDescription = description;
    // Tokens are unique per object and process so that two bindings never share a request path.
    binding->mToken = "yalmo_" + std::to_string(static_cast<unsigned>(getpid())) + "_" + std::to_string(++mNextToken);
    binding->mOnBound = std::move(onBound);
    // Kept because the move below empties the unique pointer.
    Binding* started = binding.get();
    // Replacing an entry destroys the earlier binding of this id, which closes its session. The
    // new one is stored before it starts, so the map owns it by the time a callback arrives.
    mBindings[id] = std::move(binding);
    started->Start();
}

void PortalShortcuts::Unbind(int id) {
    // The Binding destructor does the work; an unknown id is ignored.
    mBindings.erase(id);
}

// The order of the prefixes is fixed, whatever the bits: control and alt with the name "a" give
// "CTRL+ALT+a".
std::string PortalShortcuts::TriggerText(_dword modifiers, const char* keysymName) {
    if (keysymName == nullptr || *keysymName == '\0') return {};
    std::string text;
    if (modifiers & MOD_CONTROL) text += "CTRL+";
    if (modifiers & MOD_ALT) text += "ALT+";
    if (modifiers & MOD_SHIFT) text += "SHIFT+";
    return text + keysymName;
}

} // namespace Yalmo
