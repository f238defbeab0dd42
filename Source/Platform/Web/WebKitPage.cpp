/*
 * Shows a web page inside a launcher window and reports its progress as window messages. The
 * constructor adopts a prepared view or makes one, connects the signals and puts the view into the
 * host, or into an off-screen window until the host is mapped or a load finishes. OnLoadChanged
 * drives the state: mNavigation tells documents apart, while mFailed and mCertificateRefused
 * decide what is still reported. Deferred work that needs the page holds a weak copy of mAlive,
 * which the destructor sets to false, and does nothing once the page has gone.
 */
#include "Platform/Web/WebKitPage.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/IGuiBackend.h"
#include "Platform/Gui/VirtualKeys.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/WebAddress.h"
#include "Platform/Web/PageBridge.h"
#include "Platform/Web/PageData.h"

#include <algorithm>
#include <cstring>

namespace Yalmo {

namespace {

constexpr int _MAX_LOCATION = 1024;
// More elements than any page carries; bounds what a hostile page can make us copy.
constexpr int _MAX_HARVEST_ELEMENTS = 4096;
constexpr const char* _HARVEST_WORLD = "yalmo-harvest";

// Runs in an isolated script world (the page's own scripts can not change what it sees), over the
// top document and, recursively, the first five frames of each document that are of the same
// origin (reading a cross-origin frame's document throws and the frame is skipped).
constexpr const char* _HARVEST_SCRIPT = R"JS(
const found = [];
const origin = window.location.origin;
const visit = (doc, depth) => {
    for (const element of doc.getElementsByTagName(tag)) {
        const name = element.getAttribute('name');
        if (name === null) continue;
        const value = element.getAttribute('value');
        found.push([name.slice(0, 1024), (value === null ? '' : value).slice(0, 1024)]);
        if (found.length >= 4096) return;
    }
    const frames = doc.defaultView ? doc.defaultView.frames : [];
    for (let i = 0; i < Math.min(frames.length, 5) && depth < 8; ++i) {
        let child = null;
        try {
            if (frames[i].location.origin === origin) child = frames[i].document;
        } catch (e) {
            child = null;
        }
        if (child) visit(child, depth + 1);
    }
};
visit(document, 0);
return found;
)JS";

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

// Anything but a string gives an empty text. A harvested element whose name is not a string
// therefore ends up nameless, and PageData::PairElements skips it.
String JsString(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) return String();
    char* text = jsc_value_to_string(value);
    String result = StringEncoding::FromUtf8(text != nullptr ? text : "");
    g_free(text);
    return result;
}

// A page's bridge text, read no further than the launcher keeps of it (1024 UTF-16 units take
// at most 4096 UTF-8 bytes).
String JsBridgeString(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) return String();
    char* text = jsc_value_to_string(value);
    if (text == nullptr) return String();
    size_t length = strlen(text);
    // The byte at the cut is the first one dropped. While it is a continuation byte the cut moves
    // back to the lead byte, so no character is split: a three-byte character that starts at 4095
    // leaves 4095 bytes.
    if (length > 4096) {
        length = 4096;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
        text[length] = '\0';
    }
    String result = StringEncoding::FromUtf8(text);
    g_free(text);
    return result;
}

// Travels through WebKit as the callback's data pointer; OnHarvested takes ownership and frees it.
// mPage may be used only after mAlive has been found true, and mNavigation records which document
// the harvest was started for.
struct HarvestRequest {
    std::weak_ptr<bool> mAlive;
    WebKitPage* mPage;
    int mNavigation;
};

// Owned by the cookie callback in the same way. It holds no page pointer, since the callback needs
// only the flag and the function to call.
struct CookieRequest {
    std::weak_ptr<bool> mAlive;
    std::function<void(const String&)> mDone;
};

// Set on a spare view once its blank load has finished.
constexpr const char* kBlankDone = "yalmo-blank-done";

WebKitWebView* NewView(WebKitWebContext* context, WebKitUserContentManager* content) {
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // A new widget has a floating reference, which the first container would take over. Sinking it
    // here gives the caller a reference of its own, so the view survives being taken out of one
    // parent and put into another.
    g_object_ref_sink(view);
    // Portal pages are plain documents; composited drawing (under software GL on most machines
    // without a driver for it) costs start-up time and tens of MiB for nothing.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return view;
}

// The GTK widget of the host's client area; null when the windowing backend has none.
GtkWidget* HostWidget(WindowId host) {
    IGuiBackend* backend = Gui::Backend();
    void* widget = backend != nullptr ? backend->GetNativeHandles(host, false).mWidget : nullptr;
    // The view is placed with gtk_layout_put, so a widget of any other kind is treated as no
    // widget at all.
    return widget != nullptr && GTK_IS_LAYOUT(widget) ? GTK_WIDGET(widget) : nullptr;
}

} // namespace

// Prepares a view and its content manager before any page needs them. The handler sets a mark on
// the view itself, because the blank load may finish before a page adopts the view, and the page
// must then be able to tell.
WebKitPage::SpareView WebKitPage::CreateSpare(WebKitWebContext* context) {
    SpareView spare;
    if (context == nullptr) return spare;
    spare.mContent = webkit_user_content_manager_new();
    spare.mView = NewView(context, spare.mContent);
    g_signal_connect(spare.mView, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         // Only whether the pointer is null is ever tested; the view serves as a
                         // convenient non-null value.
                         if (event == WEBKIT_LOAD_FINISHED) g_object_set_data(G_OBJECT(view), kBlankDone, view);
                     }),
                     nullptr);
    webkit_web_view_load_uri(spare.mView, "about:blank");
    return spare;
}

// Destroying the widget does not drop the reference taken in NewView, so that one is released
// separately. Resetting the struct makes a second call do nothing.
void WebKitPage::DestroySpare(SpareView& spare) {
    if (spare.mView != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(spare.mView));
        g_object_unref(spare.mView);
    }
    if (spare.mContent != nullptr) g_object_unref(spare.mContent);
    spare = SpareView();
}

std::unique_ptr<WebKitPage> WebKitPage::Create(WebKitWebContext* context, WindowId host, SpareView* spare) {
    if (context == nullptr || HostWidget(host) == nullptr || Gui::GetControlKind(host) != _CONTROL_NONE) return nullptr;
    SpareView adopted;
    // A view stays bound to the context it was created with, so a spare from another context is
    // left with the caller. An adopted one is cleared from the caller's struct, and from then on
    // the page releases it.
    if (spare != nullptr && spare->mView != nullptr && webkit_web_view_get_context(spare->mView) == context) {
        adopted = *spare;
        *spare = SpareView();
    }
    return std::unique_ptr<WebKitPage>(new WebKitPage(context, host, adopted));
}

WebKitPage::WebKitPage(WebKitWebContext* context, WindowId host, SpareView spare)
    : mHost(host), mContext(context), mCancel(g_cancellable_new()), mAlive(std::make_shared<bool>(true)) {
    // A view's content manager is fixed when the view is created, so the spare's manager has to be
    // taken along with its view. Scripts and handlers added to any other manager would not reach
    // the page.
    mContent = spare.mContent != nullptr ? spare.mContent : webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(PageBridge::ExternalScript(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(mContent, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(mContent, PageBridge::ChannelName());
    const std::string signal = std::string("script-message-received::") + PageBridge::ChannelName();
    g_signal_connect(mContent, signal.c_str(), G_CALLBACK(OnScriptMessage), this);

    mView = spare.mView != nullptr ? spare.mView : NewView(context, mContent);
    // The spare's blank load finishes (or fails) with a finished event of its own, always before
    // any load the page starts, which the web process takes after it.
    mBlankPending = spare.mView != nullptr && g_object_get_data(G_OBJECT(mView), kBlankDone) == nullptr;
    // Every handler gets this page as its data, which lets the destructor find and disconnect them
    // all by that pointer.
    g_signal_connect(mView, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(mView, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(mView, "load-failed-with-tls-errors", G_CALLBACK(OnCertificateErrors), this);
    g_signal_connect(mView, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(mView, "key-press-event", G_CALLBACK(OnViewKey), this);
    g_signal_connect(mView, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(mView, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(mView, "script-dialog", G_CALLBACK(OnScriptDialog), this);

    const Rect client = Gui::GetClientRect(mHost);
    // The size is kept at 1 or more, because a host that has not been laid out yet may have an
    // empty client area.
    gtk_widget_set_size_request(GTK_WIDGET(mView), std::max(client.Width(), 1), std::max(client.Height(), 1));
    mHostWidget = HostWidget(mHost);
    // GTK sets mHostWidget to null when the host's widget goes away first, which is why
    // LeaveStaging and the destructor test it.
    g_object_add_weak_pointer(G_OBJECT(mHostWidget), reinterpret_cast<gpointer*>(&mHostWidget));
    gtk_widget_show(GTK_WIDGET(mView));
    if (gtk_widget_get_mapped(mHostWidget)) {
        gtk_layout_put(GTK_LAYOUT(mHostWidget), GTK_WIDGET(mView), 0, 0);
        return;
    }
    // The host is not on screen yet, so the view is shown in an off-screen window meanwhile and
    // can load there. LeaveStaging moves it over later.
    mStaging = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(mStaging), GTK_WIDGET(mView));
    gtk_widget_show(mStaging);
    g_signal_connect(mHostWidget, "map", G_CALLBACK(OnHostMapped), this);
}

void WebKitPage::OnHostMapped(GtkWidget*, gpointer self) {
    static_cast<WebKitPage*>(self)->LeaveStaging();
}

// Reached from the host's map signal and from a task posted when a load finishes, whichever comes
// first; the later one finds mStaging null and returns. If the host widget has gone, the view
// simply stays without a parent.
void WebKitPage::LeaveStaging() {
    if (mStaging == nullptr) return;
    // The page keeps its document, script state and size; only the widget moves.
    gtk_container_remove(GTK_CONTAINER(mStaging), GTK_WIDGET(mView));
    gtk_widget_destroy(mStaging);
    mStaging = nullptr;
    if (mHostWidget == nullptr) return;
    g_signal_handlers_disconnect_by_func(mHostWidget, reinterpret_cast<gpointer>(&OnHostMapped), this);
    // Position and visibility set while the view was staged had only been stored in mOrigin and
    // mCovered; they take effect here.
    gtk_layout_put(GTK_LAYOUT(mHostWidget), GTK_WIDGET(mView), mOrigin.mX, mOrigin.mY);
    gtk_widget_set_visible(GTK_WIDGET(mView), !mCovered);
}

// The order matters. The flag falls first, so callbacks and tasks that still arrive find the page
// gone; the signals are disconnected before the widgets are destroyed, since destruction could
// otherwise call back into a page that is being taken apart. The page's own references to view and
// content manager go last.
WebKitPage::~WebKitPage() {
    *mAlive = false;
    // Harvests and cookie requests still under way end with an error, and their callbacks run all
    // the same and free their request objects.
    g_cancellable_cancel(mCancel);
    g_object_unref(mCancel);
    g_signal_handlers_disconnect_matched(mView, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_signal_handlers_disconnect_matched(mContent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (mHostWidget != nullptr) {
        g_signal_handlers_disconnect_matched(mHostWidget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_remove_weak_pointer(G_OBJECT(mHostWidget), reinterpret_cast<gpointer*>(&mHostWidget));
    }
    webkit_user_content_manager_unregister_script_message_handler(mContent, PageBridge::ChannelName());
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(mView)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(mView));
    if (mStaging != nullptr) gtk_widget_destroy(mStaging);
    gtk_widget_destroy(GTK_WIDGET(mView));
    g_object_unref(mView);
    g_object_unref(mContent);
}

// Puts the message off until the WebKit signal that caused it is over, so a launcher handler may
// even delete the page. Host and message are copied into the task, which therefore never touches
// the page itself.
void WebKitPage::SendLater(_dword message) {
    Gui::PostTask([alive = std::weak_ptr<bool>(mAlive), host = mHost, message] {
        const auto flag = alive.lock();
        if (flag && *flag) Gui::SendMessage(host, message, 0, 0);
    });
}

// True means only that a load was asked for; whether it succeeds is reported later through the
// load signals.
bool WebKitPage::Navigate(StringPtr address) {
    if (address.IsEmpty()) return false;
    webkit_web_view_load_uri(mView, Utf8(address).c_str());
    return true;
}

void WebKitPage::Reload() {
    webkit_web_view_reload(mView);
}

void WebKitPage::Stop() {
    webkit_web_view_stop_loading(mView);
}

// While the view is staged its parent is not a layout, so only the size changes at once; the
// position waits in mOrigin for LeaveStaging.
void WebKitPage::SetBounds(const Rect& rect) {
    gtk_widget_set_size_request(GTK_WIDGET(mView), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    mOrigin = {rect.mLeft, rect.mTop};
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(mView));
    if (parent != nullptr && GTK_IS_LAYOUT(parent))
        gtk_layout_move(GTK_LAYOUT(parent), GTK_WIDGET(mView), rect.mLeft, rect.mTop);
}

// During staging only the wish is stored, because hiding the view there would also hold back its
// loading.
void WebKitPage::SetCovered(bool covered) {
    mCovered = covered;
    // A view that is not shown is a hidden page to WebKit, which stops drawing and animating it.
    if (mStaging == nullptr) gtk_widget_set_visible(GTK_WIDGET(mView), !covered);
}

void WebKitPage::Focus() {
    gtk_widget_grab_focus(GTK_WIDGET(mView));
}

// Hands a key message of the launcher to the view as a made-up GTK key event. False means the view
// has already seen the key or can not take it, so the caller may treat the key as unhandled.
bool WebKitPage::TakeKey(const Message& key) {
    GtkWidget* view = GTK_WIDGET(mView);
    // The key code sits in bits 16 to 23 of the message parameter: 0x00240001 gives 0x24, which is
    // 36.
    const unsigned code = (static_cast<_dword>(key.mLParam) >> 16) & 0xFF;
    for (const SeenKey& seen : mSeenKeys) {
        // OnViewKey has recorded this key, so the view had it before; sending it again would make
        // it act twice. Slots with code 0 have not been filled yet.
        if (seen.mCode != 0 && seen.mTime == key.mTime && seen.mCode == code) return false;
    }
    // The typed character is preferred, as it already reflects the keyboard layout; keys without
    // one are translated from their virtual key code.
    const unsigned keyval = key.mChar != 0 ? gdk_unicode_to_keyval(key.mChar) : VirtualKeys::ToKeysym(key.mWParam);
    if (keyval == 0 || !gtk_widget_get_realized(view)) return false;
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event releases its window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.send_event = TRUE;
    event->key.time = key.mTime;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(code);
    event->key.state = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    // The event passes through OnViewKey before this call returns, so the same message offered a
    // second time is recognised and refused.
    gtk_widget_event(view, event);
    gdk_event_free(event);
    return true;
}

// Remembers the latest keys in a ring whose oldest slot is overwritten. The code is cut to 8 bits
// to match what TakeKey extracts. Returning FALSE lets WebKit go on to handle the key.
gboolean WebKitPage::OnViewKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    self->mSeenKeys[self->mNextSeenKey] = {event->time, event->hardware_keycode & 0xFFu};
    self->mNextSeenKey = (self->mNextSeenKey + 1) % self->mSeenKeys.size();
    return FALSE;
}

// Permissions can only be taken away here; no letter gives one back, and unknown letters are
// ignored.
void WebKitPage::ClearPermission(char16_t letter) {
    switch (letter) {
    case u's':
        // The flag also ensures that the style sheet is added only once, however often the letter
        // comes. As an important rule at user level it wins over the page's own styles.
        if (mScrollBars) {
            mScrollBars = false;
            WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
                "::-webkit-scrollbar { display: none !important; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
            webkit_user_content_manager_add_style_sheet(mContent, sheet);
            webkit_user_style_sheet_unref(sheet);
        }
        break;
    case u'a':
        // Pages run no plug-in content here in any case; the permission is only remembered.
        mPlugins = false;
        break;
    case u'm': mMessageBoxes = false; break;
    case u'c': mContextMenu = false; break;
    default: break;
    }
}

void WebKitPage::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    // Until the spare's blank load is over its events are swallowed, so the host gets no messages
    // about a page it never asked for.
    if (self->mBlankPending) {
        const char* uri = webkit_web_view_get_uri(view);
        // A commit of another address means the blank load was dropped unseen: the page's own
        // load is under way and counts from here.
        const bool other = event == WEBKIT_LOAD_COMMITTED && uri != nullptr && std::strcmp(uri, "about:blank") != 0;
        if (!other) {
            if (event == WEBKIT_LOAD_FINISHED) self->mBlankPending = false;
            return;
        }
        self->mBlankPending = false;
    }
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // Counting at the start and again at the commit separates old results from new ones: if
        // the start makes the number 5, a harvest begun then carries 5, the commit makes it 6, and
        // the late result no longer fits.
        ++self->mNavigation;
        self->mComplete = false;
        self->mFailed = false;
        // A refusal applies to one navigation; the next one opens the bridge and the harvest again
        // until its own certificate is checked.
        self->mCertificateRefused = false;
        self->SendLater(_WM_PAGE_BEFORE_NAVIGATE);
        break;
    case WEBKIT_LOAD_COMMITTED: {
        // A harvest started before the commit read the previous document.
        ++self->mNavigation;
        const char* uri = webkit_web_view_get_uri(view);
        self->mLocation = StringEncoding::FromUtf8(uri != nullptr ? uri : "");
        if (self->mLocation.Length() > _MAX_LOCATION) self->mLocation = self->mLocation.SubString(0, _MAX_LOCATION);
        // Tested before anything is reported about the document, so a refused one produces neither
        // the complete message nor the script message.
        if (!self->IsPinHeld(view, uri)) {
            self->RefusePinnedDocument();
            break;
        }
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
        // An HTTP error still commits a document. The host then gets the error message followed by
        // the complete message, but no script start and, through mFailed, no document complete
        // later.
        if (response != nullptr && webkit_uri_response_get_status_code(response) >= 400) {
            self->mFailed = true;
            self->SendLater(_WM_PAGE_NAVIGATE_ERROR);
        }
        self->SendLater(_WM_PAGE_NAVIGATE_COMPLETE);
        // An error page is never shown for its script either.
        if (!self->mFailed) self->SendLater(_WM_PAGE_SCRIPT_START);
        break;
    }
    case WEBKIT_LOAD_FINISHED:
        // Loaded, a page that is still hidden may be held back like any hidden page; the view
        // moves once its own signal is over.
        if (self->mStaging != nullptr) {
            Gui::PostTask([alive = std::weak_ptr<bool>(self->mAlive), self] {
                const auto flag = alive.lock();
                if (flag && *flag) self->LeaveStaging();
            });
        }
        // The finished event also follows a failed load, so the flag is needed to keep a failure
        // from being reported as a complete document.
        if (!self->mFailed) {
            self->mComplete = true;
            self->SendLater(_WM_PAGE_DOCUMENT_COMPLETE);
        }
        break;
    default: break;
    }
}

gboolean WebKitPage::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (self->mBlankPending) return FALSE;
    // A navigation replaced by another one is not an error of the page.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    self->mFailed = true;
    self->SendLater(_WM_PAGE_NAVIGATE_ERROR);
    // No built-in error page: it would load as a page of its own and be shown as one.
    return TRUE;
}

gboolean WebKitPage::OnCertificateErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                         gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    self->mCertificateRefused = true;
    std::string reasons;
    const std::pair<GTlsCertificateFlags, const char*> kReasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "unusable"}};
    // Joins the names of all flags that are set: an unknown authority together with an expired
    // date gives "unknown authority, expired".
    for (const auto& [flag, text] : kReasons) {
        if ((errors & flag) == 0) continue;
        if (!reasons.empty()) reasons += ", ";
        reasons += text;
    }
    Trace(u"[MC] Page certificate refused (%ls): %ls", reasons.c_str(), AddressForLog(StringEncoding::FromUtf8(uri)));
    // The load then fails as any other (load-failed follows): no document, no bridge.
    return FALSE;
}

// Only https addresses are compared, and only when a pin has been set; everything else passes.
// Once a pin applies, a missing certificate or any TLS error counts as a mismatch.
bool WebKitPage::IsPinHeld(WebKitWebView* view, const char* uri) const {
    if (uri == nullptr || g_ascii_strncasecmp(uri, "https://", 8) != 0 || !PublicKeyPin::IsSet()) return true;
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
    if (!webkit_web_view_get_tls_info(view, &certificate, &errors) || certificate == nullptr) return false;
    GByteArray* der = nullptr;
    // Reading the property returns a new reference to the bytes, which is released below; the
    // certificate itself still belongs to the view.
    g_object_get(certificate, "certificate", &der, nullptr);
    const bool held =
        der != nullptr && errors == G_TLS_CERTIFICATE_NO_FLAGS && PublicKeyPin::Matches(der->data, der->len);
    if (der != nullptr) g_byte_array_unref(der);
    return held;
}

void WebKitPage::RefusePinnedDocument() {
    // The document arrived from a server without the publisher's key. Its web process ends at
    // once, so nothing of it keeps running; whatever it sent before that is dropped (bridge
    // messages, harvests: mCertificateRefused), and the load counts as failed.
    mCertificateRefused = true;
    mFailed = true;
    Trace(u"[MC] Page certificate refused (not the publisher's key): %ls", AddressForLog(mLocation));
    webkit_web_view_terminate_web_process(mView);
    SendLater(_WM_PAGE_NAVIGATE_ERROR);
}

namespace {

// Address and user gesture are read while the action is still valid and copied into the task,
// which runs after the signal has ended.
void OpenRequested(WebKitNavigationAction* action) {
    if (action == nullptr) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return;
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    // Leave the browser's signal before another program starts.
    Gui::PostTask([address = StringEncoding::FromUtf8(uri), gesture] { WebHost::OpenExternal(address, gesture); });
}

} // namespace

GtkWidget* WebKitPage::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // Pages never get a window of their own.
    OpenRequested(action);
    return nullptr;
}

gboolean WebKitPage::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    // Other decisions, such as ordinary navigation, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    OpenRequested(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    // Ignoring the request keeps WebKit from going on to ask for a new view, which would reach
    // OnCreate and open the address a second time.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// TRUE tells WebKit that the menu has been dealt with, so none appears.
gboolean WebKitPage::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    return static_cast<WebKitPage*>(data)->mContextMenu ? FALSE : TRUE;
}

// Without the permission, dialogs are swallowed: TRUE stops WebKit from showing its own, and a
// confirm is answered as if the user had declined.
gboolean WebKitPage::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (static_cast<WebKitPage*>(data)->mMessageBoxes) return FALSE;
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

void WebKitPage::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (self->mCertificateRefused) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Exactly [member, text] with two strings; anything else a page posts is ignored.
    if (value == nullptr || !jsc_value_is_array(value)) return;
    // Every property read returns a new reference, so each value is released on every path that
    // follows.
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const bool pair = jsc_value_to_int32(length) == 2;
    g_object_unref(length);
    if (!pair) return;
    JSCValue* member = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* text = jsc_value_object_get_property_at_index(value, 1);
    if (jsc_value_is_string(member) && jsc_value_is_string(text)) {
        // The result is not used: an unknown member, or a call beyond the host's limit, is dropped
        // without the page being told.
        PageBridge::DeliverLater(self->mHost, JsString(member), JsBridgeString(text));
    }
    g_object_unref(member);
    g_object_unref(text);
}

// Does not wait. It starts a harvest unless one is running and returns the last finished one, or
// an empty list when that belongs to another document. The first call for a document therefore
// returns nothing, and the caller has to ask again later.
ParamList WebKitPage::ReadParams(StringPtr tag) {
    // A refused document delivers no game parameters.
    if (mCertificateRefused) return ParamList();
    if (!mHarvesting) {
        mHarvesting = true;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        // The tag is passed as an argument and not pasted into the script, so its characters can
        // not change the code that runs.
        g_variant_dict_insert(&arguments, "tag", "s", Utf8(tag).c_str());
        auto* request = new HarvestRequest{mAlive, this, mNavigation};
        webkit_web_view_call_async_javascript_function(mView, _HARVEST_SCRIPT, -1, g_variant_dict_end(&arguments),
                                                       _HARVEST_WORLD, nullptr, mCancel, OnHarvested, request);
    }
    return mHarvestedNavigation == mNavigation ? mHarvested : ParamList();
}

void WebKitPage::OnHarvested(GObject* source, GAsyncResult* result, gpointer data) {
    // Taken over before anything else, so the request is freed on every path, including a
    // cancelled harvest whose page no longer exists.
    std::unique_ptr<HarvestRequest> request(static_cast<HarvestRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) g_error_free(error);
    const auto alive = request->mAlive.lock();
    if (alive && *alive) {
        WebKitPage* page = request->mPage;
        // Cleared after a failure too; otherwise ReadParams would never start another harvest.
        page->mHarvesting = false;
        // A harvest of an earlier document is dropped.
        if (value != nullptr && jsc_value_is_array(value) && request->mNavigation == page->mNavigation) {
            JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
            const int length = std::min(jsc_value_to_int32(lengthValue), _MAX_HARVEST_ELEMENTS);
            g_object_unref(lengthValue);
            ParamList elements;
            for (int i = 0; i < length; ++i) {
                JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
                if (jsc_value_is_array(item)) {
                    JSCValue* name = jsc_value_object_get_property_at_index(item, 0);
                    JSCValue* text = jsc_value_object_get_property_at_index(item, 1);
                    elements.Append({JsString(name), JsString(text)});
                    g_object_unref(name);
                    g_object_unref(text);
                }
                g_object_unref(item);
            }
            page->mHarvested = PageData::PairElements(elements);
            // Storing the number beside the list is what lets ReadParams tell whether the list
            // still describes the current document.
            page->mHarvestedNavigation = request->mNavigation;
        }
    }
    if (value != nullptr) g_object_unref(value);
}

// Calls done at most once and always from a posted task, never before this method has returned. If
// the page is destroyed in the meantime, done is not called at all.
void WebKitPage::RequestCookies(StringPtr address, std::function<void(const String&)> done) {
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(mContext));
    const String cookieAddress = PageData::CookieAddress(address);
    if (cookieAddress.IsEmpty()) {
        Gui::PostTask([alive = std::weak_ptr<bool>(mAlive), done = std::move(done)] {
            const auto flag = alive.lock();
            if (flag && *flag) done(String());
        });
        return;
    }
    auto* request = new CookieRequest{mAlive, std::move(done)};
    webkit_cookie_manager_get_cookies(
        manager, Utf8(cookieAddress).c_str(), mCancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CookieRequest> request(static_cast<CookieRequest*>(data));
            GError* error = nullptr;
            GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error != nullptr) g_error_free(error);
            std::string text;
            // Builds the form of a Cookie header, such as "a=1; b=2". A failed request gives no
            // list, so done receives an empty text, just as it does for an address that has no
            // cookies.
            for (GList* c = cookies; c != nullptr; c = c->next) {
                auto* cookie = static_cast<SoupCookie*>(c->data);
                if (!text.empty()) text += "; ";
                text += soup_cookie_get_name(cookie);
                text += '=';
                text += soup_cookie_get_value(cookie);
            }
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            const auto alive = request->mAlive.lock();
            if (!alive || !*alive) return;
            Gui::PostTask(
                [done = std::move(request->mDone), alive = request->mAlive, value = StringEncoding::FromUtf8(text)] {
                    // The page may be destroyed between the end of the request and this task, so
                    // the flag is tested a second time.
                    const auto flag = alive.lock();
                    if (flag && *flag) done(value);
                });
        },
        request);
}

} // namespace Yalmo
