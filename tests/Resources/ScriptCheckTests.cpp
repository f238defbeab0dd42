// `yalmo script --launcher`: the publisher's check of a launcher script reports what the script
// configured and the resources it names that the launcher lacks.

#include "Support/TestFolder.h"
#include "Support/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace YalmoTest;

namespace {

const std::string kScript = YALMO_TEST_LAUNCHER_SCRIPT;

// Puts `extra` after the two fixed words, so each caller lists the script path first and its
// options behind it. The result carries both output streams and the exit status.
ProgramRun Check(std::vector<std::string> extra) {
    std::vector<std::string> args = {"script", "--launcher"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(YALMO_TOOL, args);
}

TEST(LauncherScriptCheck, ReportsTheSetupAndTheStartDecision) {
    const ProgramRun run = Check({kScript, "--resources", YALMO_TEST_PROBE});
    for (const char* expected : {
             "frame window 0 (made by the launcher)",
             "  background bg.png\n",
             "  close button (791, 0) 61 x 41: close1.png / close2.png / close3.png\n",
             "frame window 2 \"老板键\"",
             "click: sendMsg(1126, 2, 0)",
             "web page (67, 42) 708 x 557, type 2: http://",
             "quiet URL: http://",
             "start: frame mode, portal page http://",
             "self-update check",
         })
        EXPECT_NE(run.mOut.find(expected), std::string::npos) << expected << "\n" << run.mOut;
    // The skin is all there; only the loader, which this build may not carry, can be missing.
    const size_t missing = run.mOut.find("missing resource: ");
    // The text from the first match to the end of the output must equal this one line, so a second
    // missing resource, or anything printed after it, fails the test too. The exit status is
    // compared only when such a line was found.
    if (missing != std::string::npos) {
        EXPECT_EQ(run.mOut.substr(missing), "missing resource: yalmo3d.lod\n");
        EXPECT_EQ(run.mStatus, 1);
    }
}

TEST(LauncherScriptCheck, NamesWhatTheResourcesLack) {
    TestFolder folder;
    // Builds a skin folder that lacks exactly two files, so the expected report is known whatever
    // else the skin contains.
    for (const auto& entry : std::filesystem::directory_iterator(YALMO_TEST_SKIN_DIR))
        if (entry.path().filename() != "bg.png" && entry.path().filename() != "set_ok2.png")
            std::filesystem::copy_file(entry.path(), folder.Path(entry.path().filename().string()));
    const ProgramRun run = Check({kScript, "--resources", folder.Path()});
    EXPECT_EQ(run.mStatus, 1);
    EXPECT_NE(run.mOut.find("missing resource: bg.png\n"), std::string::npos) << run.mOut;
    EXPECT_NE(run.mOut.find("missing resource: set_ok2.png\n"), std::string::npos) << run.mOut;
    // A neighbour of the removed set_ok2.png that the copy did not leave out: its absence from the
    // report shows that resources which are present are not listed.
    EXPECT_EQ(run.mOut.find("missing resource: set_ok1.png"), std::string::npos) << run.mOut;
}

TEST(LauncherScriptCheck, StartDecisionFollowsTheCommandLineAndErrorsFail) {
    const ProgramRun abort = Check({kScript, "--cmd", "/regserver"});
    EXPECT_NE(abort.mOut.find("start: abort"), std::string::npos) << abort.mOut;
    // The part of the exe name behind the dash ends up as the code: "client-AB12" gives
    // "?code=AB12". With such a name the self-update line seen in the first test must not appear.
    const ProgramRun code = Check({kScript, "--exe", "client-AB12"});
    EXPECT_NE(code.mOut.find("?code=AB12\n"), std::string::npos) << code.mOut;
    EXPECT_EQ(code.mOut.find("self-update check"), std::string::npos) << code.mOut;

    TestFolder folder;
    folder.Put("broken.lua", "_launcher.title = 'x'\nprint('before', 1, 'after')\nlocal t = nil\nt.field = 1\n");
    const ProgramRun broken = Check({folder.Path("broken.lua")});
    EXPECT_EQ(broken.mStatus, 1);
    EXPECT_NE(broken.mErr.find("broken.lua:4"), std::string::npos) << broken.mErr;
    // print joins its string arguments with ", " (a number counts as the empty text).
    EXPECT_NE(broken.mOut.find("before, , after\n"), std::string::npos) << broken.mOut;
    // A script that cannot be found gives 2, distinct from the 1 of a script that starts and then
    // fails.
    EXPECT_EQ(Check({folder.Path("missing.lua")}).mStatus, 2);
}

} // namespace
