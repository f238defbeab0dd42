// The page double for tests over the headless backend: tests decide what the page does (complete
// or fail a navigation, hold parameters and cookies, call a bridge member) and the page reports it
// to its host exactly as a real page does, through posted work and messages. Test support only:
// no product links it.
#pragma once

#include "Platform/Web/WebPage.h"

#include <map>
#include <vector>

namespace Yalmo {

class ScriptedPage : public IWebPage {
public:
    explicit ScriptedPage(WindowId host);
    ~ScriptedPage() override;

    // The factory to start the web host with: it makes scripted pages.
    static std::unique_ptr<IPageFactory> Factory();

    // ---- Test script ----
    // The address of the last Navigate or Reload.
    const String& RequestedAddress() const { return mRequested; }
    int ReloadCount() const { return mReloads; }
    int NavigationCount() const { return mNavigation; }
    // The virtual keys handed to the page through TakeKey, in order.
    const std::vector<WParam>& TakenKeys() const { return mTakenKeys; }
    // The navigation commits (at the address, or the requested one when empty) and its document
    // completes.
    void CompleteNavigation(StringPtr address = u"");
    // The navigation fails (a network error, or an HTTP status >= 400 at the address).
    void FailNavigation(StringPtr address = u"");
    // The navigation fails because the server's certificate was refused.
    void RefuseCertificate(StringPtr address = u"");
    // The elements a harvest finds, in document order (same-origin frames included).
    void SetParamElements(const ParamList& elements) { mElements = elements; }
    // The page calls window.external.<member>(text); withArgument false calls it without one.
    // False when the call throws in the page (unknown member, missing argument).
    bool CallExternal(StringPtr member, StringPtr text, bool withArgument = true);
    void SetCookies(StringPtr address, StringPtr cookies);
    bool IsPermitted(char16_t letter) const;
    const Rect& Bounds() const { return mBounds; }
    bool IsCovered() const { return mCovered; }

    // ---- IWebPage ----
    WindowId Host() const override { return mHost; }
    bool Navigate(StringPtr address) override;
    String Location() const override { return mLocation; }
    bool IsDocumentComplete() const override { return mComplete; }
    void Reload() override;
    void Stop() override {}
    void SetBounds(const Rect& rect) override { mBounds = rect; }
    void Focus() override {}
    void SetCovered(bool covered) override { mCovered = covered; }
    bool TakeKey(const Message& key) override {
        mTakenKeys.push_back(key.mWParam);
        return true;
    }
    void ClearPermission(char16_t letter) override;
    ParamList ReadParams(StringPtr tag) override;
    bool IsCertificateRefused() const override { return mCertificateRefused; }
    void RequestCookies(StringPtr address, std::function<void(const String&)> done) override;

private:
    void SendLater(_dword message);

    WindowId mHost;
    std::shared_ptr<bool> mAlive;
    String mRequested;
    String mLocation;
    bool mComplete = false;
    bool mCertificateRefused = false;
    int mReloads = 0;
    Rect mBounds;
    bool mCovered = false;
    String mPermissions = String(u"samc");
    ParamList mElements;
    int mNavigation = 0;
    bool mHarvesting = false;
    int mHarvestedNavigation = -1;
    ParamList mHarvested;
    std::vector<WParam> mTakenKeys;
    std::map<std::u16string, String> mCookies;
};

} // namespace Yalmo
