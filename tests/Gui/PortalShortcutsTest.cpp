// Global shortcuts through the desktop portal, against a portal played by the test on a private
// session bus: bound, refused, absent, and signals that must not count.
#include "FakePortal.h"

#include "Platform/Gui/Messages.h"
#include "Platform/Gui/PortalShortcuts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Yalmo::Test {
namespace {

class PortalShortcutsTest : public ::testing::Test {
protected:
    // Each test gets a bus of its own, so a name taken in one test can't be seen by the next.
    // mPortalBus is the connection the fake portal is built on and from which its genuine signals
    // are sent.
    void SetUp() override {
        mBus = std::make_unique<PrivateBus>();
        mPortalBus = mBus->Connect();
    }
    // The connection is released before the bus it belongs to is destroyed.
    void TearDown() override {
        g_object_unref(mPortalBus);
        mBus.reset();
    }
    // The caller owns the returned connection and must release it with g_object_unref, as the
    // impostor test does.
    GDBusConnection* Connect() { return mBus->Connect(); }

    static bool RunUntil(const std::function<bool()>& done) { return RunMainUntil(done); }
    // Lets pending messages arrive, for checks that something did NOT happen.
    static void Settle() {
        // The condition never holds, so only the limit of 300 ends this wait. Each use therefore
        // costs the full time.
        RunMainUntil([] { return false; }, 300);
    }

    std::unique_ptr<PrivateBus> mBus;
    GDBusConnection* mPortalBus = nullptr;
};

TEST_F(PortalShortcutsTest, BoundShortcutReportsActivationsFromThePortalOnly) {
    FakePortal portal(mPortalBus, true, BindAnswer::Bind);
    // The portal must have its name before the shortcuts are created, or the bind could run as if
    // no portal were present.
    ASSERT_TRUE(RunUntil([&] { return portal.mNamed; }));
    std::vector<int> activated;
    PortalShortcuts shortcuts([&](int id) { activated.push_back(id); });
    int boundCalls = 0;
    bool bound = false;
    // The id 7 travels to the portal as "hotkey-7" and comes back as 7 in both callbacks. The
    // answer arrives through the main loop, so the callback's variables must outlive the wait
    // below.
    shortcuts.Bind(7, PortalShortcuts::TriggerText(MOD_CONTROL | MOD_SHIFT, "F12"), "Boss key", [&](int id, bool ok) {
        EXPECT_EQ(id, 7);
        bound = ok;
        ++boundCalls;
    });
    ASSERT_TRUE(RunUntil([&] { return boundCalls > 0; }));
    EXPECT_TRUE(bound);
    EXPECT_EQ(portal.mTrigger, "CTRL+SHIFT+F12");
    EXPECT_EQ(portal.mBoundId, "hotkey-7");

    portal.EmitActivated(mPortalBus, portal.mSession, "hotkey-7");
    ASSERT_TRUE(RunUntil([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, std::vector<int>{7});

    // Another session's shortcut, an unknown id, and a signal from a program that is not the portal
    // but imitates it: none counts.
    portal.EmitActivated(mPortalBus, "/org/freedesktop/portal/desktop/session/x/other", "hotkey-7");
    // Each of the three signals is wrong in one respect only: the session path, then the id, then
    // the sending connection. A check that is dropped from the receiver lets exactly one of them
    // through.
    portal.EmitActivated(mPortalBus, portal.mSession, "hotkey-8");
    GDBusConnection* impostor = Connect();
    portal.EmitActivated(impostor, portal.mSession, "hotkey-7");
    Settle();
    EXPECT_EQ(activated.size(), 1u);
    EXPECT_EQ(boundCalls, 1);

    // Unbound: the session is closed and later activations are not reported.
    shortcuts.Unbind(7);
    ASSERT_TRUE(RunUntil([&] { return portal.mClosed; }));
    // This signal has the right sender, session and id, so it is the earlier Unbind alone that
    // keeps it from being counted.
    portal.EmitActivated(mPortalBus, portal.mSession, "hotkey-7");
    Settle();
    EXPECT_EQ(activated.size(), 1u);
    g_object_unref(impostor);
}

TEST_F(PortalShortcutsTest, WithoutABindingPortalTheShortcutIsReportedUnbound) {
    struct Case {
        const char* name;
        bool portal;
        bool withShortcuts;
        BindAnswer answer;
    };
    const Case cases[] = {
        {"no portal on the bus", false, false, BindAnswer::Bind},
        {"portal without global shortcuts", true, false, BindAnswer::Bind},
        {"user cancelled the dialog", true, true, BindAnswer::Cancel},
        {"user dropped the shortcut", true, true, BindAnswer::DropShortcut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakePortal> portal;
        if (c.portal) {
            portal = std::make_unique<FakePortal>(mPortalBus, c.withShortcuts, c.answer);
            ASSERT_TRUE(RunUntil([&] { return portal->mNamed; }));
        }
        int activations = 0;
        PortalShortcuts shortcuts([&](int) { ++activations; });
        int boundCalls = 0;
        // Starts as true so that the later check proves the callback itself delivered false.
        bool bound = true;
        shortcuts.Bind(1, "CTRL+F9", "Boss key", [&](int, bool ok) {
            bound = ok;
            ++boundCalls;
        });
        ASSERT_TRUE(RunUntil([&] { return boundCalls > 0; }));
        EXPECT_FALSE(bound);
        // A session exists only when the portal got far enough to be asked for one. The signal
        // sent then is correct in every part, so only the failed bind can explain that it is
        // ignored.
        if (portal && !portal->mSession.empty()) {
            portal->EmitActivated(mPortalBus, portal->mSession, "hotkey-1");
            Settle();
            EXPECT_EQ(activations, 0);
        }
        EXPECT_EQ(boundCalls, 1);
        // The portal is taken off the bus before the next case, and the wait lets its departure
        // arrive before another takes its place.
        portal.reset();
        Settle();
    }
}

TEST(PortalShortcutsTriggerTest, TriggerTextFollowsThePortalNotation) {
    // Modifiers come out in the order CTRL, ALT, SHIFT, and the key text keeps its case.
    EXPECT_EQ(PortalShortcuts::TriggerText(MOD_CONTROL | MOD_ALT | MOD_SHIFT, "q"), "CTRL+ALT+SHIFT+q");
    EXPECT_EQ(PortalShortcuts::TriggerText(0, "F12"), "F12");
    // With no key, null or empty, the modifiers are dropped too: the result is empty, not "CTRL+".
    EXPECT_EQ(PortalShortcuts::TriggerText(MOD_CONTROL, nullptr), "");
    EXPECT_EQ(PortalShortcuts::TriggerText(MOD_CONTROL, ""), "");
}

} // namespace
} // namespace Yalmo::Test
