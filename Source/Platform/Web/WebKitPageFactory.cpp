#include "Platform/Web/WebKitPageFactory.h"

#include "Common/StringEncoding.h"
#include "Platform/Web/WebKitPage.h"

namespace Yalmo {

namespace {

class Factory : public IPageFactory {
public:
    explicit Factory(StringPtr dataFolder) : mDataFolder(dataFolder) {}
    ~Factory() override {
        WebKitPage::DestroySpare(mSpare);
        if (mContext != nullptr) g_object_unref(mContext);
    }

    std::unique_ptr<IWebPage> CreatePage(WindowId host) override {
        return WebKitPage::Create(Context(), host, &mSpare);
    }

    // Nothing once a page made the context: its web process runs already.
    void Prewarm() override {
        if (mContext == nullptr) mSpare = WebKitPage::CreateSpare(Context());
    }

    void ReleaseSpare() override { WebKitPage::DestroySpare(mSpare); }

private:
    // One context for every page, with its data kept under the data folder.
    WebKitWebContext* Context() {
        if (mContext != nullptr) return mContext;
        String folder(mDataFolder);
        folder.ReplaceChar(u'\\', u'/');
        const std::string base = StringEncoding::ToUtf8(folder);
        const std::string data = base + "/webdata";
        const std::string cache = base + "/webcache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     (data + "/cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // A page whose certificate fails never loads (the engine's default, stated so it stays).
        webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        mContext = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        return mContext;
    }

    String mDataFolder;
    WebKitWebContext* mContext = nullptr;
    WebKitPage::SpareView mSpare;
};

} // namespace

std::unique_ptr<IPageFactory> WebKitPageFactory::Create(StringPtr dataFolder) {
    if (dataFolder.IsEmpty()) return nullptr;
    return std::make_unique<Factory>(dataFolder);
}

} // namespace Yalmo
