// WebKitGTK pages over TLS, served by nginx with certificates of the test authority: a trusted
// portal page runs, sends bridge messages and delivers its parameters; a page whose server's
// certificate is refused (each fault, a redirect to one, a key outside the publisher's pin)
// fails its load, says so, never reaches the bridge and delivers no parameters.
#include <gtest/gtest.h>

#include "Common/StringEncoding.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Gui/Gui.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/Web/WebKitPage.h"
#include "Platform/Web/WebKitPageFactory.h"
#include "Gui/PumpUntil.h"
#include "Support/TlsNginxFixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Yalmo::Test {
namespace {

constexpr char kPortal[] = "<!doctype html><html><body><param name=\"libmd5\" value=\"abc\">"
                           "<param name=\"liburl\" value=\"https://127.0.0.1/l.so\">"
                           "<script>window.external.consoleMsg('ran');</script></body></html>";

class WebKitPageTls : public YalmoTest::TlsNginxFixture {
protected:
    void SetUp() override {
        // The trust is set up first, so the web engine's processes start inside it.
        TlsNginxFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        PutFile("portal.html", kPortal);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        auto backend = GtkBackend::Create();
        if (!backend) GTEST_SKIP() << "no X display";
        mStarted = true;
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        char folder[] = "/tmp/yalmo-web-tls-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mFolder = folder;
        ASSERT_TRUE(WebHost::Start(WebKitPageFactory::Create(StringEncoding::FromUtf8(mFolder))));
        WindowDesc desc;
        desc.mStyle = WS_POPUP | WS_VISIBLE;
        desc.mRect = Rect::FromSize(0, 0, 400, 300);
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            if (message >= WM_USER) mSeen.push_back(message);
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        mHost = Gui::CreateWindow(desc);
    }
    void TearDown() override {
        PublicKeyPin::Set(u"");
        if (mStarted) {
            mPage.reset();
            Gui::Stop();
            WebHost::Stop();
            std::error_code ignored;
            for (int pass = 0; pass < 3 && std::filesystem::exists(mFolder, ignored); ++pass)
                std::filesystem::remove_all(mFolder, ignored);
        }
        TlsNginxFixture::TearDown();
    }

    bool Saw(_dword message) const {
        for (const _dword seen : mSeen)
            if (seen == message) return true;
        return false;
    }

    // Opens the address in a new page and waits until its load has ended one way or the other;
    // then keeps asking for its parameters a while, as the launcher does on every idle turn.
    void Load(const std::string& address) {
        mSeen.clear();
        auto page = WebHost::CreatePage(mHost);
        mPage.reset(dynamic_cast<WebKitPage*>(page.release()));
        ASSERT_NE(mPage, nullptr);
        ASSERT_TRUE(mPage->Navigate(StringEncoding::FromUtf8(address)));
        ASSERT_TRUE(PumpUntil(
            [&] { return Saw(_WM_PAGE_NAVIGATE_ERROR) || (Saw(_WM_PAGE_DOCUMENT_COMPLETE) && Saw(_WM_PAGE_LOG)); },
            20000));
        mParams.Clear();
        PumpUntil(
            [&] {
                mParams = mPage->ReadParams(u"param");
                return mParams.Length() > 0;
            },
            500);
    }

    void ExpectRefused(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(Saw(_WM_PAGE_NAVIGATE_ERROR));
        EXPECT_TRUE(mPage->IsCertificateRefused());
        EXPECT_FALSE(Saw(_WM_PAGE_LOG)) << "the page reached the bridge";
        EXPECT_FALSE(Saw(_WM_PAGE_DOCUMENT_COMPLETE));
        EXPECT_FALSE(Saw(_WM_PAGE_SCRIPT_START));
        EXPECT_FALSE(mPage->IsDocumentComplete());
        EXPECT_EQ(mParams.Length(), 0);
    }

    void ExpectTrusted(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(Saw(_WM_PAGE_NAVIGATE_ERROR));
        EXPECT_FALSE(mPage->IsCertificateRefused());
        EXPECT_TRUE(Saw(_WM_PAGE_LOG));
        ASSERT_EQ(mParams.Length(), 2);
        EXPECT_EQ(mParams[0].mName.View(), u"libmd5");
    }

    bool mStarted = false;
    std::string mFolder;
    WindowId mHost = 0;
    std::unique_ptr<WebKitPage> mPage;
    std::vector<_dword> mSeen;
    ParamList mParams;
};

TEST_F(WebKitPageTls, TrustedPortalRunsAndEveryCertificateFaultIsRefused) {
    Load(Url("/portal.html"));
    ExpectTrusted("trusted");
    for (const YalmoTest::CertificateKind kind : kFaults) {
        Load(FaultUrl(kind, "/portal.html"));
        ExpectRefused(FaultName(kind));
    }
    Load(RedirectUrl(YalmoTest::CertificateKind::Expired, "/portal.html"));
    ExpectRefused("redirect to an expired certificate");
}

TEST_F(WebKitPageTls, PinnedPortalOpensOnlyWithThePublishersKey) {
    std::string otherKey = Pin();
    otherKey[9] = otherKey[9] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(PublicKeyPin::Set(StringEncoding::FromUtf8(otherKey + ";" + Pin())));
    Load(Url("/portal.html"));
    ExpectTrusted("pinned with the server's key");
    ASSERT_TRUE(PublicKeyPin::Set(StringEncoding::FromUtf8(otherKey)));
    Load(Url("/portal.html"));
    ExpectRefused("pinned with another key");
    // The pin comes on top of the usual checks, never instead of them.
    const YalmoTest::CertificateKind expired = YalmoTest::CertificateKind::Expired;
    ASSERT_TRUE(PublicKeyPin::Set(StringEncoding::FromUtf8(FaultPin(expired))));
    Load(FaultUrl(expired, "/portal.html"));
    ExpectRefused("pinned, expired");
}

} // namespace
} // namespace Yalmo::Test
