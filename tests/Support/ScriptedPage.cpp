/*
 * Plays a web page whose state changes at once, while its host hears of it through tasks posted to
 * the Gui queue. Navigate opens a navigation, and the test settles it with CompleteNavigation,
 * FailNavigation or RefuseCertificate. mNavigation numbers the navigations, so that parameters
 * harvested under an older number are not returned. Posted tasks hold a weak reference to mAlive
 * and do nothing once the page is gone.
 */
#include "Support/ScriptedPage.h"

#include "Platform/Gui/Gui.h"
#include "Platform/Web/PageBridge.h"
#include "Platform/Web/PageData.h"

namespace Yalmo {

std::unique_ptr<IPageFactory> ScriptedPage::Factory() {
    class ScriptedFactory : public IPageFactory {
    public:
        std::unique_ptr<IWebPage> CreatePage(WindowId host) override { return std::make_unique<ScriptedPage>(host); }
    };
    return std::make_unique<ScriptedFactory>();
}

ScriptedPage::ScriptedPage(WindowId host) : mHost(host), mAlive(std::make_shared<bool>(true)) {
    mBounds = Gui::GetClientRect(host);
}

ScriptedPage::~ScriptedPage() {
    *mAlive = false;
}

void ScriptedPage::SendLater(_dword message) {
    // Captures the host by value and not the page, which may be destroyed before the task runs.
    Gui::PostTask([alive = std::weak_ptr<bool>(mAlive), host = mHost, message] {
        const auto flag = alive.lock();
        if (flag && *flag) Gui::SendMessage(host, message, 0, 0);
    });
}

bool ScriptedPage::Navigate(StringPtr address) {
    mRequested = address;
    mComplete = false;
    mCertificateRefused = false;
    ++mNavigation;
    SendLater(_WM_PAGE_BEFORE_NAVIGATE);
    return true;
}

void ScriptedPage::Reload() {
    ++mReloads;
    // Falls back to the last requested address while no location is known. Going through Navigate
    // also raises mNavigation, so parameters harvested earlier no longer count.
    Navigate(mLocation.IsEmpty() ? StringPtr(mRequested) : StringPtr(mLocation));
}

void ScriptedPage::CompleteNavigation(StringPtr address) {
    mLocation = address.IsEmpty() ? StringPtr(mRequested) : address;
    // A longer address is cut: of 1500 characters the first 1024 stay.
    if (mLocation.Length() > 1024) mLocation = mLocation.SubString(0, 1024);
    mComplete = true;
    SendLater(_WM_PAGE_NAVIGATE_COMPLETE);
    SendLater(_WM_PAGE_SCRIPT_START);
    SendLater(_WM_PAGE_DOCUMENT_COMPLETE);
}

void ScriptedPage::FailNavigation(StringPtr address) {
    if (!address.IsEmpty()) mLocation = address;
    mComplete = false;
    SendLater(_WM_PAGE_NAVIGATE_ERROR);
}

void ScriptedPage::RefuseCertificate(StringPtr address) {
    mCertificateRefused = true;
    FailNavigation(address);
}

bool ScriptedPage::CallExternal(StringPtr member, StringPtr text, bool withArgument) {
    // Only getNewMsg may be called without an argument; it is delivered with empty text.
    if (!withArgument && member.View() != u"getNewMsg") return false;
    return PageBridge::DeliverLater(mHost, member, withArgument ? text : StringPtr(u""));
}

void ScriptedPage::SetCookies(StringPtr address, StringPtr cookies) {
    // RequestCookies builds its key with the same CookieAddress call, so both must change
    // together.
    mCookies[std::u16string(PageData::CookieAddress(address).View())] = cookies;
}

bool ScriptedPage::IsPermitted(char16_t letter) const {
    return mPermissions.IndexOf(letter) >= 0;
}

void ScriptedPage::ClearPermission(char16_t letter) {
    const int at = mPermissions.IndexOf(letter);
    if (at >= 0) mPermissions.Remove(at, 1);
}

// Answers from the last finished harvest and posts a new one unless one is pending. In navigation
// 1 the first call returns an empty list, and a call after the task has run returns the pairs;
// Navigate then makes it 2, and the list is empty again until another harvest.
ParamList ScriptedPage::ReadParams(StringPtr) {
    if (!mHarvesting) {
        mHarvesting = true;
        Gui::PostTask([this, alive = std::weak_ptr<bool>(mAlive), navigation = mNavigation] {
            const auto flag = alive.lock();
            if (!flag || !*flag) return;
            // Cleared before the navigation check, so a harvest that is dropped does not block the
            // next one.
            mHarvesting = false;
            // A harvest that started before the current navigation belongs to another document.
            if (navigation != mNavigation) return;
            mHarvested = PageData::PairElements(mElements);
            mHarvestedNavigation = navigation;
        });
    }
    return mHarvestedNavigation == mNavigation ? mHarvested : ParamList();
}

void ScriptedPage::RequestCookies(StringPtr address, std::function<void(const String&)> done) {
    const auto it = mCookies.find(std::u16string(PageData::CookieAddress(address).View()));
    // Looked up now, so a SetCookies before the task runs does not change the answer. An unknown
    // address yields an empty string.
    String cookies = it != mCookies.end() ? it->second : String();
    Gui::PostTask([alive = std::weak_ptr<bool>(mAlive), done = std::move(done), cookies = std::move(cookies)] {
        const auto flag = alive.lock();
        if (flag && *flag) done(cookies);
    });
}

} // namespace Yalmo
