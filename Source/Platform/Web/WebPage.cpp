#include "Common/StringEncoding.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/IGuiBackend.h"
#include "Platform/Web/WebKitPage.h"
#include "Platform/Web/WebPage.h"
#include "Platform/WebAddress.h"

namespace Yalmo {

namespace {

String sDataFolder;
std::function<void(StringPtr)> sOpener;
std::function<std::unique_ptr<IWebPage>(WindowId)> sPageFactory;
bool sStarted = false;
WebKitWebContext* sContext = nullptr;
WebKitPage::SpareView sSpare;

// One context for every page, with its data kept under the data folder.
WebKitWebContext* SharedContext() {
    if (sContext != nullptr) return sContext;
    String folder(sDataFolder);
    folder.ReplaceChar(u'\\', u'/');
    const std::string base = StringEncoding::ToUtf8(folder);
    const std::string data = base + "/webdata";
    const std::string cache = base + "/webcache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // A page whose certificate fails never loads (the engine's default, stated so it stays).
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    sContext = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return sContext;
}

} // namespace

void WebHost::SetPageFactory(std::function<std::unique_ptr<IWebPage>(WindowId host)> factory) {
    sPageFactory = std::move(factory);
}

void WebHost::SetExternalOpener(std::function<void(StringPtr address)> opener) {
    sOpener = std::move(opener);
}

void WebHost::OpenExternal(StringPtr address, bool userGesture) {
    if (!userGesture || !IsWebAddress(address)) return;
    if (sOpener) {
        sOpener(address);
        return;
    }
    GError* error = nullptr;
    g_app_info_launch_default_for_uri(StringEncoding::ToUtf8(address).c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
}

bool WebHost::Start(StringPtr dataFolder) {
    if (sStarted || dataFolder.IsEmpty()) return false;
    sDataFolder = dataFolder;
    sStarted = true;
    return true;
}

void WebHost::Stop() {
    WebKitPage::DestroySpare(sSpare);
    if (sContext != nullptr) {
        g_object_unref(sContext);
        sContext = nullptr;
    }
    sStarted = false;
    sDataFolder.Clear();
    sPageFactory = nullptr;
}

void WebHost::Prewarm() {
    IGuiBackend* backend = Gui::Backend();
    if (!sStarted || sContext != nullptr || sPageFactory || backend == nullptr || backend->IsHeadless()) return;
    sSpare = WebKitPage::CreateSpare(SharedContext());
}

void WebHost::ReleaseSpare() {
    WebKitPage::DestroySpare(sSpare);
}

std::unique_ptr<IWebPage> WebHost::CreatePage(WindowId host) {
    IGuiBackend* backend = Gui::Backend();
    if (!sStarted || backend == nullptr || !Gui::IsWindow(host)) return nullptr;
    if (sPageFactory) return sPageFactory(host);
    if (backend->IsHeadless()) return nullptr;
    return WebKitPage::Create(SharedContext(), host, &sSpare);
}

} // namespace Yalmo
