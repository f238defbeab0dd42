// setLoader and startLoader: the loader file written from the packed resource.
#include "Common/StringEncoding.h"
#include "Game/GameTestSupport.h"
#include "game/GameMethods.h"
#include "game/GameSession.h"

#include <gtest/gtest.h>

using namespace Yalmo;

namespace {

// Gives a test a module file whose resource is the packed loader and a HOME inside the test
// folder, so whatever SetLoader and StartLoader unpack lands where the test can read it back and
// compare it with mLoader.
class GameMethodsTest : public YalmoTest::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        mLoader = YalmoTest::ReadBytes(JOURNAL_LOADER);
        // A module file carrying the packed loader as its resource.
        ASSERT_TRUE(YalmoTest::WriteResourceModule(JOURNAL_LOADER, _LOADER_RESOURCE, YalmoTest::Packed(mLoader),
                                                   mFolder.Path("module.bin")));
        // The module is set for the process and not for mSession, which is why TearDown has to
        // reset it as well as HOME.
        SetLoaderResourceModule(mFolder.Engine("module.bin"));
        // Copied into a string before setenv, since the pointer from getenv need not survive the
        // change of the variable.
        mPreviousHome = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
        ::setenv("HOME", mFolder.Path("home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME"); // the data folder then lies under $HOME/.local/share
    }
    void TearDown() override {
        SetLoaderResourceModule(u"");
        ::setenv("HOME", mPreviousHome.c_str(), 1);
        GameFolderTest::TearDown();
    }

    std::string mLoader;
    std::string mPreviousHome;
    GameSession mSession;
    bool mUseCurrentPath = false;
};

TEST_F(GameMethodsTest, SetLoaderWritesOnceUnlessForced) {
    const std::string file = mFolder.Path("home/.local/share/yalmo/demo/YALMO3D.LOD");
    SetLoader(mSession, mUseCurrentPath, u"demo", u"YALMO3D.LOD", false);
    EXPECT_TRUE(YalmoTest::ReadBytes(file) == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mSession.mLoaderPath), file);

    // Different content and a cleared path show whether the next call touches either one. Without
    // force, an existing file leaves both as they are; with force, the file is written again and
    // the path is set.
    mFolder.Put("home/.local/share/yalmo/demo/YALMO3D.LOD", "changed");
    mSession.mLoaderPath.Clear();
    SetLoader(mSession, mUseCurrentPath, u"demo", u"YALMO3D.LOD", false);
    EXPECT_TRUE(mSession.mLoaderPath.IsEmpty());
    EXPECT_EQ(YalmoTest::ReadBytes(file), "changed");

    SetLoader(mSession, mUseCurrentPath, u"demo", u"YALMO3D.LOD", true);
    EXPECT_TRUE(YalmoTest::ReadBytes(file) == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mSession.mLoaderPath), file);
}

TEST_F(GameMethodsTest, SetLoaderWithCurrentPathUsesTheDataSubfolder) {
    mUseCurrentPath = true;
    SetLoader(mSession, mUseCurrentPath, u"demo", u"YALMO3D.LOD", false);
    // The target is "data" under the current folder, which the base fixture made the test folder.
    // The name "demo" plays no part in this path.
    EXPECT_TRUE(mFolder.Get("data/YALMO3D.LOD") == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mSession.mLoaderPath), mFolder.Path("data/YALMO3D.LOD"));
}

TEST_F(GameMethodsTest, MissingResourceOrNameWritesNothing) {
    // An empty name, a name without a resource, a name ending in a parent folder and one with a
    // colon. SetLoader is forced here, so an existing file can not be the reason that nothing is
    // written.
    for (const char16_t* name : {u"", u"NOSUCH.LOD", u"dir/..", u"x:"}) {
        SetLoader(mSession, mUseCurrentPath, u"demo", name, true);
        StartLoader(mSession, mUseCurrentPath, u"demo", name, u"", u"", u"", u"", u"", u"", u"", u"", u"");
        EXPECT_TRUE(mSession.mLoaderPath.IsEmpty()) << StringEncoding::ToUtf8(name);
    }
    EXPECT_EQ(mFolder.Get("home/.local/share/yalmo/demo/NOSUCH.LOD"), "<missing>");
}

TEST_F(GameMethodsTest, StartLoaderAlwaysWritesAndKeepsTheExtraArguments) {
    mFolder.Put("home/.local/share/yalmo/demo/YALMO3D.LOD", "stale");
    StartLoader(mSession, mUseCurrentPath, u"demo", u"YALMO3D.LOD", u"a=1", u"", u"b=2", u"", u"", u"", u"", u"", u"c");
    EXPECT_TRUE(mFolder.Get("home/.local/share/yalmo/demo/YALMO3D.LOD") == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mSession.mLoaderPath), mFolder.Path("home/.local/share/yalmo/demo/YALMO3D.LOD"));
    // Nine arguments follow the loader's name. Empty ones are dropped and the order is kept, so
    // the first, third and ninth become entries 0, 1 and 2.
    ASSERT_EQ(mSession.mEnvironmentStrings.Length(), 3);
    EXPECT_EQ(mSession.mEnvironmentStrings[0], StringPtr(u"a=1"));
    EXPECT_EQ(mSession.mEnvironmentStrings[1], StringPtr(u"b=2"));
    EXPECT_EQ(mSession.mEnvironmentStrings[2], StringPtr(u"c"));
}

} // namespace
