// A page over WebKitGTK: a WebKitWebView inside its host window's client area, sharing one
// browser context (see WebHost).
#pragma once

#include "Platform/Web/WebPage.h"

#include <webkit2/webkit2.h>

#include <array>

namespace Yalmo {

class WebKitPage : public IWebPage {
public:
    // A view made ahead of any page that loads "about:blank", which starts its web process while
    // the caller goes on with other work; the next Create adopts it (its blank load never reaches
    // the page's host).
    struct SpareView {
        WebKitWebView* mView = nullptr;
        WebKitUserContentManager* mContent = nullptr;
    };
    static SpareView CreateSpare(WebKitWebContext* context);
    static void DestroySpare(SpareView& spare);

    // Null when the host is not a window of the GTK backend. A given spare (of the same context)
    // is adopted and emptied.
    static std::unique_ptr<WebKitPage> Create(WebKitWebContext* context, WindowId host, SpareView* spare = nullptr);
    ~WebKitPage() override;
    WebKitPage(const WebKitPage&) = delete;
    WebKitPage& operator=(const WebKitPage&) = delete;

    WebKitWebView* View() const { return mView; }

    WindowId Host() const override { return mHost; }
    bool Navigate(StringPtr address) override;
    String Location() const override { return mLocation; }
    bool IsDocumentComplete() const override { return mComplete; }
    void Reload() override;
    void Stop() override;
    void SetBounds(const Rect& rect) override;
    void Focus() override;
    void SetCovered(bool covered) override;
    bool TakeKey(const Message& key) override;
    void ClearPermission(char16_t letter) override;
    ParamList ReadParams(StringPtr tag) override;
    bool IsCertificateRefused() const override { return mCertificateRefused; }
    void RequestCookies(StringPtr address, std::function<void(const String&)> done) override;

private:
    WebKitPage(WebKitWebContext* context, WindowId host, SpareView spare);
    void SendLater(_dword message);
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static gboolean OnCertificateErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                        gpointer self);
    // Whether the committed document's server carries the publisher's pinned key (true
    // without a pin and for addresses that are not https).
    bool IsPinHeld(WebKitWebView* view, const char* uri) const;
    void RefusePinnedDocument();
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static gboolean OnViewKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void OnHarvested(GObject* source, GAsyncResult* result, gpointer request);
    static void OnHostMapped(GtkWidget*, gpointer self);
    // Moves the view from its staging window into the host's client area (once).
    void LeaveStaging();

    WindowId mHost;
    WebKitWebContext* mContext;
    WebKitUserContentManager* mContent = nullptr;
    WebKitWebView* mView = nullptr;
    // WebKit treats a view that is not on screen as a hidden page and holds back its loading and
    // timers. A page's window stays hidden until its first document has loaded, so the view waits
    // in a mapped offscreen window until the host is shown or the load has ended.
    GtkWidget* mHostWidget = nullptr;
    GtkWidget* mStaging = nullptr;
    Point mOrigin;
    bool mCovered = false;
    GCancellable* mCancel = nullptr;
    std::shared_ptr<bool> mAlive;
    String mLocation;
    bool mComplete = false;
    bool mFailed = false;
    // The current load was refused for its server's certificate.
    bool mCertificateRefused = false;
    // An adopted spare's "about:blank" load has not finished yet: its events are not the page's.
    bool mBlankPending = false;
    bool mScrollBars = true;
    bool mMessageBoxes = true;
    bool mContextMenu = true;
    bool mPlugins = true;
    int mNavigation = 0;
    // The latest key presses the view received (time and key code, a ring): a key it has seen
    // already (itself, or handed over and given back unused to its window, which reports it
    // again) is not handed over again.
    struct SeenKey {
        _dword mTime = 0;
        unsigned mCode = 0;
    };
    std::array<SeenKey, 16> mSeenKeys{};
    size_t mNextSeenKey = 0;
    bool mHarvesting = false;
    int mHarvestedNavigation = -1;
    ParamList mHarvested;
};

} // namespace Yalmo
