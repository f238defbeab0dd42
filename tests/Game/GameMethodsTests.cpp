// setLoader and startLoader: the loader file written from the packed resource.
#include "Common/StringEncoding.h"
#include "Game/GameTestSupport.h"
#include "core/LauncherState.h"
#include "core/LauncherTables.h"
#include "game/GameMethods.h"

#include <gtest/gtest.h>

using namespace Yalmo;

namespace {

class GameMethodsTest : public YalmoTest::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        mLoader = YalmoTest::ReadBytes(JOURNAL_LOADER);
        // A module file carrying the packed loader as its resource.
        ASSERT_TRUE(YalmoTest::WriteResourceModule(JOURNAL_LOADER, _LOADER_RESOURCE, YalmoTest::Packed(mLoader),
                                                   mFolder.Path("module.bin")));
        SetLoaderResourceModule(mFolder.Engine("module.bin"));
        mPreviousHome = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
        ::setenv("HOME", mFolder.Path("home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME"); // the data folder then lies under $HOME/.local/share
        mState = std::make_unique<LauncherState>();
        mState->mAppName = u"demo";
    }
    void TearDown() override {
        SetLoaderResourceModule(u"");
        ::setenv("HOME", mPreviousHome.c_str(), 1);
        mState.reset();
        GameFolderTest::TearDown();
    }

    std::string mLoader;
    std::string mPreviousHome;
    std::unique_ptr<LauncherState> mState;
};

TEST_F(GameMethodsTest, SetLoaderWritesOnceUnlessForced) {
    const std::string file = mFolder.Path("home/.local/share/yalmo/demo/YALMO3D.LOD");
    SetLoader(*mState, u"YALMO3D.LOD", false);
    EXPECT_TRUE(YalmoTest::ReadBytes(file) == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mState->mLoaderPath), file);

    mFolder.Put("home/.local/share/yalmo/demo/YALMO3D.LOD", "changed");
    mState->mLoaderPath.Clear();
    SetLoader(*mState, u"YALMO3D.LOD", false);
    EXPECT_TRUE(mState->mLoaderPath.IsEmpty());
    EXPECT_EQ(YalmoTest::ReadBytes(file), "changed");

    SetLoader(*mState, u"YALMO3D.LOD", true);
    EXPECT_TRUE(YalmoTest::ReadBytes(file) == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mState->mLoaderPath), file);
}

TEST_F(GameMethodsTest, SetLoaderWithCurrentPathUsesTheDataSubfolder) {
    mState->mUseCurrentPath = 1;
    SetLoader(*mState, u"YALMO3D.LOD", false);
    EXPECT_TRUE(mFolder.Get("data/YALMO3D.LOD") == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mState->mLoaderPath), mFolder.Path("data/YALMO3D.LOD"));
}

TEST_F(GameMethodsTest, MissingResourceOrNameWritesNothing) {
    for (const char16_t* name : {u"", u"NOSUCH.LOD", u"dir/..", u"x:"}) {
        SetLoader(*mState, name, true);
        StartLoader(*mState, name, u"", u"", u"", u"", u"", u"", u"", u"", u"");
        EXPECT_TRUE(mState->mLoaderPath.IsEmpty()) << StringEncoding::ToUtf8(name);
    }
    EXPECT_EQ(mFolder.Get("home/.local/share/yalmo/demo/NOSUCH.LOD"), "<missing>");
}

TEST_F(GameMethodsTest, StartLoaderSelectsDirectModeAlwaysWritesAndKeepsTheExtraArguments) {
    mState->mUseCurrentPath = 0;
    mFolder.Put("home/.local/share/yalmo/demo/YALMO3D.LOD", "stale");
    StartLoader(*mState, u"YALMO3D.LOD", u"a=1", u"", u"b=2", u"", u"", u"", u"", u"", u"c");
    EXPECT_EQ(mState->mMcType, _MC_DIRECT);
    EXPECT_TRUE(mFolder.Get("home/.local/share/yalmo/demo/YALMO3D.LOD") == mLoader);
    EXPECT_EQ(StringEncoding::ToUtf8(mState->mLoaderPath), mFolder.Path("home/.local/share/yalmo/demo/YALMO3D.LOD"));
    ASSERT_EQ(mState->mEnvironmentStrings.Length(), 3);
    EXPECT_EQ(mState->mEnvironmentStrings[0], StringPtr(u"a=1"));
    EXPECT_EQ(mState->mEnvironmentStrings[1], StringPtr(u"b=2"));
    EXPECT_EQ(mState->mEnvironmentStrings[2], StringPtr(u"c"));
}

} // namespace
