// The resources an executable carries after yalmo_embed_launcher_resources(): every image the
// default script names is there (looked up without regard to case, as the launcher does) in the
// size its rectangle needs, the title bar's pieces fit the bar, the loading animation has its 24
// frames, and `yalmo res put` replaces an image of a built program.

#include "ScriptRecorder.h"
#include "Support/TestFolder.h"
#include "Support/ToolRunner.h"

#include "Common/StringEncoding.h"
#include "Platform/Gui/Image.h"
#include "Platform/ResourceArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// Runs the launcher script through a recorder, splits each recorded call into a name and
// arguments, and checks the images those arguments name against the ones embedded in the probe
// program. The fixture records the calls afresh for each of its tests, and both of them work only
// from that list and the probe. The plain tests skip the recording: one reads the probe directly,
// one changes a copy of it so that the probe keeps its contents, and one compares the skin
// directory with new output of the drawing program.
const std::string kProbe = YALMO_TEST_PROBE;

struct Call {
    std::string mName;
    std::vector<std::string> mArgs;
};

// Gives a Call with an empty name for a line that is not in call form, such as "width=1350" or
// "click 1:", and SetUp then drops it. Looking for '(' first also keeps back() from being called
// on an empty line. Arguments are cut at each comma, so a title or text that contained one would
// shift the indices the tests rely on.
Call Parse(const std::string& line) {
    Call call;
    const size_t open = line.find('(');
    if (open == std::string::npos || line.back() != ')') return call;
    call.mName = line.substr(0, open);
    // The length leaves out both parentheses: "f(a)" has size 4 and open 1, so 4 - 1 - 2 = 1
    // character, "a", remains.
    std::stringstream args(line.substr(open + 1, line.size() - open - 2));
    // An empty argument between two commas is kept as an empty string, so those after it hold
    // their positions. An empty one after the last comma is not delivered.
    for (std::string arg; std::getline(args, arg, ',');) call.mArgs.push_back(arg);
    return call;
}

// The size test rejects a bare ".png" and keeps size() - 4 from wrapping below zero. Only the
// all-lower and all-upper spellings count, so an image named "x.Png" would go unnoticed.
bool IsImageName(const std::string& arg) {
    return arg.size() > 4 &&
           (arg.compare(arg.size() - 4, 4, ".png") == 0 || arg.compare(arg.size() - 4, 4, ".PNG") == 0);
}

bool LoadResource(const std::string& module, const std::string& name, ByteBuffer& bytes) {
    return LoadEmbeddedResource(StringEncoding::FromUtf8(module.c_str()), StringEncoding::FromUtf8(name.c_str()),
                                bytes);
}

// A null result does not tell a missing resource from one that fails to decode, which is why the
// messages of the callers name both.
std::unique_ptr<Image> LoadImage(const std::string& module, const std::string& name) {
    ByteBuffer bytes;
    if (!LoadResource(module, name, bytes)) return nullptr;
    return Image::Decode(bytes.Data(), bytes.Size());
}

// Binary mode keeps line endings as they are, which the byte comparison with the embedded script
// needs. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LauncherResources : public ::testing::Test {
protected:
    void SetUp() override {
        const ScriptRun run = RunLauncherScript(YALMO_TEST_LAUNCHER_SCRIPT, "", "yalmoclient", 1366, 768);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests never work on
        // a half-recorded list.
        ASSERT_TRUE(run.mOk) << run.mError;
        for (const std::string& line : run.mCalls) {
            Call call = Parse(line);
            if (!call.mName.empty()) mCalls.push_back(std::move(call));
        }
    }
    std::vector<Call> mCalls;
};

TEST_F(LauncherResources, EveryImageTheScriptNamesHasTheSizeItsRectangleNeeds) {
    // The key is the index as text, exactly as it stands in the call.
    std::map<std::string, std::pair<int, int>> windowSize; // window index -> size
    std::map<std::string, std::pair<int, int>> need;       // image -> size its rectangle needs
    std::vector<std::string> ownSize;                      // images drawn at their own size
    for (const Call& call : mCalls) {
        const auto& a = call.mArgs;
        // The first use of an image fixes its size and later uses must agree, since emplace leaves
        // an existing entry alone. For example, plugin_close1.png is used in three windows and
        // must be 23 by 23 in each.
        auto wants = [&](const std::string& image, int w, int h) {
            auto [it, added] = need.emplace(image, std::make_pair(w, h));
            EXPECT_TRUE(added || it->second == std::make_pair(w, h)) << image << " is used in two sizes";
        };
        // The two calls order their arguments differently: resize(172,79,1022,610,0) makes window
        // "0" 1022 by 610, while newFrameWin has the index first and the title second, which puts
        // the size at 4 and 5.
        if (call.mName == "resize")
            windowSize[a[4]] = {std::stoi(a[2]), std::stoi(a[3])};
        else if (call.mName == "newFrameWin")
            windowSize[a[0]] = {std::stoi(a[4]), std::stoi(a[5])};
        else if (call.mName == "setBackground") {
            // Without this stop, operator[] below would insert an unknown window as 0 by 0 and the
            // image would be checked against that. It also requires the script to size a window
            // before giving it a background.
            ASSERT_TRUE(windowSize.count(a[1])) << "background before the window's size is known";
            wants(a[0], windowSize[a[1]].first, windowSize[a[1]].second);
        } else if (call.mName == "addCloseButton" || call.mName == "addMinimizeButton" ||
                   call.mName == "addUserButton") {
            // The three button calls share one layout: width and height at 2 and 3, then the
            // images of the three states at 4 to 6.
            for (int i = 4; i <= 6; ++i) wants(a[i], std::stoi(a[2]), std::stoi(a[3]));
        } else if (call.mName == "addProgressBar") {
            wants(a[9], std::stoi(a[3]), std::stoi(a[4]));
            wants(a[10], std::stoi(a[3]), std::stoi(a[4]));
        } else {
            // No rectangle is known for the remaining calls, title bar and menu images among them,
            // so these images only have to decode.
            for (const std::string& arg : a)
                if (IsImageName(arg)) ownSize.push_back(arg);
        }
    }
    // A lower bound keeps the test from passing with little or nothing checked, as would happen if
    // the calls were renamed and no branch above matched.
    ASSERT_GE(need.size(), 40u);
    for (const auto& [name, size] : need) {
        SCOPED_TRACE(name);
        auto image = LoadImage(kProbe, name);
        ASSERT_NE(image, nullptr) << "missing or not an image";
        EXPECT_EQ(image->Width(), size.first);
        EXPECT_EQ(image->Height(), size.second);
    }
    ASSERT_GE(ownSize.size(), 20u);
    for (const std::string& name : ownSize) EXPECT_NE(LoadImage(kProbe, name), nullptr) << name;
}

TEST_F(LauncherResources, TitleBarPiecesFitTheBar) {
    // Returns the first match by reference into mCalls, which stays valid because the test does
    // not change the list. The fallback is static so that its reference outlives the lambda.
    auto find = [&](const std::string& name) -> const Call& {
        for (const Call& call : mCalls)
            if (call.mName == name) return call;
        ADD_FAILURE() << "the script does not call " << name;
        static const Call none{"", {"", "", "", "0"}};
        return none;
    };
    const Call& background = find("setCustomTitleBarBackground");
    const Call& margins = find("setCustomMenuBarMargins");
    // With setCustomMenuBarMargins(24,150,97,2) this gives menuTop 24, rightMargin 97 and gap 2.
    const int menuTop = std::stoi(margins.mArgs[0]), rightMargin = std::stoi(margins.mArgs[2]),
              gap = std::stoi(margins.mArgs[3]);
    // Stays negative until the first piece sets it; the other pieces are then measured against
    // that one.
    int barHeight = -1;
    for (const std::string& piece : background.mArgs) {
        auto image = LoadImage(kProbe, piece);
        ASSERT_NE(image, nullptr) << piece;
        if (barHeight < 0) barHeight = image->Height();
        EXPECT_EQ(image->Height(), barHeight) << piece << ": the bar's pieces differ in height";
    }
    auto icon = LoadImage(kProbe, find("setCustomTitleBarIcon").mArgs[0]);
    ASSERT_NE(icon, nullptr);
    EXPECT_LE(4 + icon->Height(), barHeight) << "the icon at (4, 4) leaves the bar";
    // The items sit menuTop below the bar's top; the system buttons share the right margin, one of
    // maximise and restore at a time.
    int systemWidth = 0;
    for (const Call& call : mCalls) {
        if (call.mName.rfind("addCustom", 0) != 0) continue;
        // The ending separates system buttons such as addCustomTrayButton from the menu items such
        // as addCustomURLMenu, whose images have to fit a different part of the bar.
        const bool system = call.mName.size() > 6 && call.mName.compare(call.mName.size() - 6, 6, "Button") == 0;
        for (const std::string& arg : call.mArgs) {
            if (!IsImageName(arg) || arg == "blur.png") continue;
            auto image = LoadImage(kProbe, arg);
            ASSERT_NE(image, nullptr) << arg;
            if (system) {
                EXPECT_LE(image->Height(), menuTop) << arg << " runs into the items below it";
            } else {
                EXPECT_LE(menuTop + image->Height(), barHeight) << arg << " leaves the bar";
            }
        }
        // Argument 0 is the button's index and argument 1 its first image, already loaded once in
        // the loop above. Four buttons are summed, each with its gap, so with a gap of 2 and a
        // margin of 97 their widths may total at most 97 - 8 = 89.
        if (system && call.mName != "addCustomRestoreButton")
            systemWidth += gap + LoadImage(kProbe, call.mArgs[1])->Width();
    }
    EXPECT_GT(systemWidth, 0);
    EXPECT_LE(systemWidth, rightMargin) << "the system buttons overlap the right items";
}

TEST(LauncherResourceFiles, ScriptIconAndLoadingAnimation) {
    ByteBuffer script;
    ASSERT_TRUE(LoadResource(kProbe, "LAUNCHER.LUA", script));
    const std::string text(reinterpret_cast<const char*>(script.Data()), script.Size());
    EXPECT_EQ(text, ReadFile(YALMO_TEST_LAUNCHER_SCRIPT));
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "the script lost its byte-order mark";
    EXPECT_EQ(text.find('@'), std::string::npos) << "a setting was left unfilled";

    auto icon = LoadImage(kProbe, "icon101.png");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Width(), icon->Height());
    EXPECT_GE(icon->Width(), 48);
    // The icon is not an empty square: its centre is opaque, its corners are clear.
    EXPECT_EQ(icon->Frame().PixelAt(icon->Width() / 2, icon->Height() / 2) >> 24, 0xFFu);
    // The top byte of a pixel is its alpha, so the shift leaves 0xFF for opaque and 0 for clear.
    // One corner stands for all four.
    EXPECT_EQ(icon->Frame().PixelAt(0, 0) >> 24, 0u);

    auto loading = LoadImage(kProbe, "IDR_LOADING");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->FrameCount(), 24);
    // Consecutive frames differ (the animation moves) and the last leads back to the first.
    auto differs = [&](int a, int b) {
        // Frame() follows the selected frame, so the pixels of frame a are copied out before b is
        // selected.
        loading->SelectFrame(a);
        std::vector<_dword> first;
        for (int y = 0; y < loading->Height(); ++y)
            for (int x = 0; x < loading->Width(); ++x) first.push_back(loading->Frame().PixelAt(x, y));
        loading->SelectFrame(b);
        // Walks the copy in the same row-by-row order in which it was filled.
        size_t i = 0;
        for (int y = 0; y < loading->Height(); ++y)
            for (int x = 0; x < loading->Width(); ++x)
                if (first[i++] != loading->Frame().PixelAt(x, y)) return true;
        return false;
    };
    // The remainder makes frame 23 compare with frame 0.
    for (int f = 0; f < 24; ++f) EXPECT_TRUE(differs(f, (f + 1) % 24)) << "frame " << f;
}

TEST(LauncherResourceFiles, ResPutReskinsABuiltProgram) {
    TestFolder folder;
    const std::string copy = folder.Path("launcher");
    std::filesystem::copy_file(kProbe, copy);
    const std::string replacement = folder.Path("other.png");
    {
        ByteBuffer other;
        ASSERT_TRUE(LoadResource(kProbe, "copybg.png", other));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tool reads it.
        std::ofstream(replacement, std::ios::binary)
            .write(reinterpret_cast<const char*>(other.Data()), static_cast<std::streamsize>(other.Size()));
    }
    // The name is given in capitals but looked up below in lower case, so the tool has to replace
    // the existing entry whatever its case.
    const ProgramRun put = RunProgram(YALMO_TOOL, {"res", "put", copy, "BG.PNG", replacement});
    ASSERT_EQ(put.mStatus, 0) << put.mErr;

    auto before = LoadImage(kProbe, "bg.png");
    auto after = LoadImage(copy, "bg.png");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(before->Width(), 1022);
    // 325 by 149 is the size of copybg.png, the image written in its place; 1022 was the width of
    // the main window's background.
    EXPECT_EQ(after->Width(), 325);
    EXPECT_EQ(after->Height(), 149);
    // Everything else stays as it was.
    ByteBuffer a, b;
    ASSERT_TRUE(LoadResource(kProbe, "launcher.lua", a));
    ASSERT_TRUE(LoadResource(copy, "launcher.lua", b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Data()), a.Size()),
              std::string(reinterpret_cast<const char*>(b.Data()), b.Size()));
}

} // namespace

namespace {

// The committed skin is what the drawing program makes: the same files in the same sizes (pixels
// may differ with the installed fonts' versions, so they are not compared).
TEST(LauncherSkin, CommittedImagesAreWhatTheDrawingProgramMakes) {
    TestFolder folder;
    const ProgramRun run = RunProgram(YALMO_TEST_SKIN_TOOL, {folder.Path()});
    ASSERT_EQ(run.mStatus, 0) << run.mErr;
    // Describes each file as width, height and frame count, such as "325x149/1". The map sorts by
    // file name, which matters because a directory is listed in no fixed order.
    auto list = [](const std::string& dir) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string bytes = ReadFile(entry.path().string());
            auto image = Image::Decode(bytes.data(), bytes.size());
            files[entry.path().filename().string()] = image ? std::to_string(image->Width()) + "x" +
                                                                  std::to_string(image->Height()) + "/" +
                                                                  std::to_string(image->FrameCount())
                                                            : "not an image";
        }
        return files;
    };
    const auto made = list(folder.Path());
    // Two empty directories would compare equal, so a minimum is required first.
    EXPECT_GE(made.size(), 70u);
    // Comparing whole maps catches a file missing on either side as well as one of another size.
    EXPECT_EQ(made, list(YALMO_TEST_SKIN_DIR));
}

} // namespace
