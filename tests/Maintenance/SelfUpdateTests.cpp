// The self-update's copy and delete starts with the two probe versions, their refusals, the name
// rules and the publisher signature.
#include "MaintenanceTestSupport.h"
#include "Support/PublisherSigning.h"

#include "core/LauncherState.h"
#include "maintenance/SelfUpdate.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <signal.h>

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;
using Testing::ScopedEnv;
using Path = std::filesystem::path;

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

// The 32 digits mix lower and upper case, so the tests built on this value also need both cases to
// be accepted, in a digest text and inside the brackets of a copy name.
const std::string kDigest = "0123456789abcdef0123456789ABCDEF";

// Target is the launcher being replaced and UpdateCopy the downloaded newer program. The copy is
// named after the digest of the version 2 probe, so the name and the bytes placed there agree. The
// target sits alone in its own "game" folder, which lets a test list that folder to find
// leftovers.
class SelfUpdate : public MaintenanceTest {
protected:
    Path Target() const { return mFolder / "game" / "yalmoprobe"; }
    Path UpdateCopy() const { return UserFolder() / ("Probe[" + DigestText(YALMO_PROBE_V2) + "]"); }
};

TEST(UpdateNames, DigestAndCopyNameRules) {
    struct Case {
        std::u16string name;
        bool copy;
    };
    // Apart from the exact name, the rows vary the digest length (32 digits pass, 31 and 33 fail),
    // its characters (a final g fails), the kind of bracket and the ending: none or ".exe" passes,
    // ".sh" fails.
    const Case cases[] = {
        {u"Probe[0123456789abcdef0123456789ABCDEF]", true},
        {u"Probe[0123456789abcdef0123456789abcdef].exe", true},
        {u"probe[0123456789abcdef0123456789abcdef]", false}, // the name part is exact
        {u"Probe[0123456789abcdef0123456789abcde]", false},
        {u"Probe[0123456789abcdef0123456789abcdefa]", false},
        {u"Probe[0123456789abcdef0123456789abcdeg]", false},
        {u"Probe(0123456789abcdef0123456789abcdef)", false},
        {u"Probe[0123456789abcdef0123456789abcdef].sh", false},
        {u"Other[0123456789abcdef0123456789abcdef]", false},
        {u"Probe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdateCopyName(c.name.c_str(), u"Probe"), c.copy) << StringEncoding::ToUtf8(c.name.c_str());
    // An application name that is not a plain name has no update copies.
    EXPECT_FALSE(IsUpdateCopyName(u"..[0123456789abcdef0123456789abcdef]", u".."));

    EXPECT_TRUE(IsDigestText(Wide(kDigest)));
    // Length and characters are checked separately: the text ending in "/" has the right length of
    // 32 but a wrong character, while the one ending in a line feed has 32 good digits and one
    // character too many.
    for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef\n",
                            "0123456789abcdef0123456789abcde/", "0123456789abcdef0123456789abcdefa"})
        EXPECT_FALSE(IsDigestText(Wide(bad))) << bad;
    // The backslash is refused along with the slash, although Linux itself would allow it inside a
    // file name.
    for (const char16_t* name : {u"", u".", u"..", u"a/b", u"a\\b"}) EXPECT_FALSE(IsPlainFileName(name));
    EXPECT_TRUE(IsPlainFileName(u"游戏 1.0"));
}

TEST_F(SelfUpdate, CopyStartReplacesTheLauncherAndTheNewVersionRemovesTheCopy) {
    PlaceProbe(YALMO_PROBE_V1, Target());
    PlaceProbe(YALMO_PROBE_V2, UpdateCopy());
    ASSERT_EQ(Run({UpdateCopy().string(), "/copy", Target().string()}), 0);
    // Run returns when the copy start ends, but the delete start is a process of its own, so its
    // journal line has to be awaited. The checks below look for the removed copy without waiting
    // again, so they rely on the removal coming before that line.
    ASSERT_TRUE(WaitForJournal("2 delete run"));
    EXPECT_EQ(DigestText(Target()), DigestText(YALMO_PROBE_V2));
    // The mask covers the set-user-ID, set-group-ID and sticky bits too, so the mode must be
    // exactly 0755 and not merely executable.
    EXPECT_EQ(std::filesystem::status(Target()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    EXPECT_FALSE(std::filesystem::exists(UpdateCopy()));
    EXPECT_FALSE(std::filesystem::exists(Target().string() + ".old"));
    // The two programs run side by side for a moment: their lines come in either order.
    std::vector<std::string> journal = Journal();
    std::sort(journal.begin(), journal.end());
    EXPECT_EQ(journal, (std::vector<std::string>{"2 copy restart", "2 delete run"}));
    for (const auto& entry : std::filesystem::directory_iterator(Target().parent_path()))
        EXPECT_EQ(entry.path(), Target()) << "left behind";
}

TEST_F(SelfUpdate, NewVersionThatFailsToStartIsRolledBack) {
    PlaceProbe(YALMO_PROBE_V1, Target());
    PlaceProbe(YALMO_PROBE_V2, UpdateCopy());
    // The variable has to be set before Run, because the copy start and the delete start it
    // launches get it through the inherited environment.
    ScopedEnv fail("PROBE_FAIL_DELETE", "1");
    ASSERT_EQ(Run({UpdateCopy().string(), "/copy", Target().string()}), 0);
    // The exact match matters: the copy start reports "run" instead of "restart", and no delete
    // start got as far as writing its line.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"2 copy run"}));
    EXPECT_EQ(DigestText(Target()), DigestText(YALMO_PROBE_V1));
    EXPECT_FALSE(std::filesystem::exists(Target().string() + ".old"));
    EXPECT_TRUE(std::filesystem::exists(UpdateCopy())); // the update copy keeps running
}

TEST_F(SelfUpdate, KilledCopyStartLeavesAWholeProgram) {
    const std::string v1 = DigestText(YALMO_PROBE_V1);
    const std::string v2 = DigestText(YALMO_PROBE_V2);
    bool sawNew = false;
    // The delays spread the kill over the whole copy start, from before it has done much to after
    // it has ended. Each round puts version 1 back first, so a version 2 digest can only come from
    // the same round.
    for (int delayMs : {0, 1, 2, 4, 8, 16, 32, 64, 128, 500, 2000}) {
        PlaceProbe(YALMO_PROBE_V1, Target());
        PlaceProbe(YALMO_PROBE_V2, UpdateCopy()); // a finished round's delete start removed it
        // A child that has already ended keeps its process number until waitpid collects it, so
        // the later kill cannot hit an unrelated process even after the 2000 ms delay.
        const _int pid = Spawn({UpdateCopy().string(), "/copy", Target().string()});
        ASSERT_GE(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        // A half-written target would give a third digest, so comparing with the two known ones is
        // enough to detect it.
        const std::string now = DigestText(Target());
        EXPECT_TRUE(now == v1 || now == v2) << "after " << delayMs << " ms: " << now;
        // Without this flag the test would also pass if every kill came too early and the target
        // had stayed at version 1 throughout.
        sawNew = sawNew || now == v2;
        // A delete start that was already started finishes on its own.
        if (now == v2) WaitForJournal("2 delete run", 3000);
        // The journal must go before the next round, or WaitForJournal would find the line of this
        // round and return at once.
        std::filesystem::remove(mFolder / "journal");
    }
    EXPECT_TRUE(sawNew) << "no run got as far as the rename";
}

TEST_F(SelfUpdate, CopyStartWritesOnlyOntoALauncher) {
    Put(mFolder / "notes.txt", "a user's file");
    std::filesystem::create_directories(mFolder / "folder");
    std::filesystem::create_symlink(mFolder / "notes.txt", mFolder / "link-to-notes");
    std::filesystem::create_symlink(mFolder / "missing", mFolder / "dangling");
    for (const char* target : {"notes.txt", "folder", "link-to-notes", "dangling", "nothing-here", ""}) {
        LauncherState state;
        state.mAppName = u"Probe";
        // The empty target needs its own branch, since joining "" to the folder would name the
        // folder itself instead of passing an empty path.
        const std::string path = *target != 0 ? (mFolder / target).string() : std::string();
        CopyStart(state, Wide(path));
        // The exit state stays 0 after a refusal, so the calling launcher is not told to end.
        EXPECT_EQ(state.mExitState, 0) << target;
    }
    EXPECT_EQ(Bytes(mFolder / "notes.txt"), "a user's file");
    EXPECT_TRUE(std::filesystem::is_directory(mFolder / "folder"));
    // This is where the dangling link points: a copy start that wrote through the link would have
    // created the file.
    EXPECT_FALSE(std::filesystem::exists(mFolder / "missing"));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "nothing-here"));
    // Nothing else was left beside them: no temporary, no ".old" copy.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(mFolder))
        left.insert(entry.path().filename().string());
    const std::set<std::string> made = {"notes.txt", "folder", "link-to-notes", "dangling"};
    std::set<std::string> extra;
    // Both inputs must be sorted for set_difference, which std::set guarantees. Only names in left
    // but not in made end up in extra; the message reads its first element only when the check
    // fails, and then there is one.
    std::set_difference(left.begin(), left.end(), made.begin(), made.end(), std::inserter(extra, extra.end()));
    EXPECT_TRUE(extra.empty()) << *extra.begin();
}

// Through a link, the launcher the link names is replaced and the link stays a link.
TEST_F(SelfUpdate, CopyStartThroughALinkReplacesTheLinkedLauncher) {
    PlaceProbe(YALMO_PROBE_V1, Target());
    PlaceProbe(YALMO_PROBE_V2, UpdateCopy());
    std::filesystem::create_symlink(Target(), mFolder / "shortcut");
    ASSERT_EQ(Run({UpdateCopy().string(), "/copy", (mFolder / "shortcut").string()}), 0);
    ASSERT_TRUE(WaitForJournal("2 delete run"));
    // A rename onto the path as given would turn the link into a regular file, so the link has to
    // be resolved before the new program is put in place.
    EXPECT_TRUE(std::filesystem::is_symlink(mFolder / "shortcut"));
    EXPECT_EQ(DigestText(Target()), DigestText(YALMO_PROBE_V2));
    EXPECT_FALSE(std::filesystem::exists(UpdateCopy()));
}

TEST_F(SelfUpdate, DeleteStartRemovesOnlyUpdateCopiesOfTheUserFolder) {
    const std::string name = "Probe[" + kDigest + "]";
    Put(mFolder / "linked", "keep me");
    struct Case {
        const char* what;
        Path path;
        bool removed;
    };
    // Name and place must both fit. The row in the plain test folder and the one in "sub" carry a
    // valid copy name and are still kept, because only files directly in the user folder qualify.
    const Case cases[] = {
        {"update copy", UserFolder() / name, true},
        {"update copy with .exe", UserFolder() / (name + ".exe"), true},
        {"another application's", UserFolder() / ("Other[" + kDigest + "]"), false},
        {"short digest", UserFolder() / "Probe[0123]", false},
        {"outside the user folder", mFolder / name, false},
        {"in a subfolder", UserFolder() / "sub" / name, false},
        {"a user's file", mFolder / "victim", false},
    };
    // All files are created before the first delete start, so a call that removed more than its
    // own path would show up in a later row that expects its file to be kept.
    for (const Case& c : cases) Put(c.path, "copy");
    // The name is valid and lies in the user folder, so being a link is the only reason left to
    // refuse it. Neither the link nor the file behind it may go.
    std::filesystem::create_symlink(mFolder / "linked", UserFolder() / ("Probe[" + std::string(32, 'a') + "]"));

    LauncherState state;
    state.mAppName = u"Probe";
    for (const Case& c : cases) {
        DeleteStart(state, Wide(c.path.string()));
        EXPECT_EQ(!std::filesystem::exists(c.path), c.removed) << c.what;
    }
    DeleteStart(state, Wide((UserFolder() / ("Probe[" + std::string(32, 'a') + "]")).string()));
    EXPECT_TRUE(std::filesystem::is_symlink(UserFolder() / ("Probe[" + std::string(32, 'a') + "]")));
    EXPECT_EQ(Bytes(mFolder / "linked"), "keep me");
}

ByteBuffer Buffer(const std::string& bytes) {
    ByteBuffer buffer;
    buffer.Attach(bytes.data(), bytes.size());
    return buffer;
}

// A fresh publisher key pair and the signature of program.
using Signed = YalmoTest::PublisherSignature;
Signed Sign(const std::string& program) {
    return YalmoTest::SignAsPublisher(program);
}
std::string Hex(const unsigned char* data, size_t size) {
    return YalmoTest::HexText(data, size);
}

TEST(PublisherSignature, UpdateOriginRules) {
    const std::string bytes = "new program";
    const Signed made = Sign(bytes);
    // The key is passed as text, 32 bytes giving 64 hexadecimal digits, while the signature is
    // passed as 64 raw bytes.
    const String key = Wide(Hex(made.mKey, 32));
    const ByteBuffer program = Buffer(bytes);
    const ByteBuffer good = Buffer(std::string(reinterpret_cast<const char*>(made.mSignature), 64));
    // This has the length of a real signature, so its row has to be refused for its content and
    // not for its size.
    const ByteBuffer bad = Buffer(std::string(64, '\0'));
    // final is the address after redirects, https tells whether the transfer was completed over
    // https, and a null signature means that none was supplied.
    struct Case {
        const char* address;
        const char* final;
        bool https;
        const ByteBuffer* signature;
        bool trusted;
    };
    // Without a signature, the accepted rows either start and end on https with the flag set, or
    // start and end on loopback. A good signature makes up for plain http, a bad one does not.
    const Case cases[] = {
        {"https://p.example/c", "https://p.example/c", true, nullptr, true},
        {"https://p.example/c", "https://cdn.example/c", true, nullptr, true},
        {"https://p.example/c", "http://cdn.example/c", false, nullptr, false}, // downgraded on the way
        {"https://p.example/c", "https://p.example/c", false, nullptr, false},  // not completed over https
        {"http://p.example/c", "http://p.example/c", false, nullptr, false},
        {"http://p.example/c", "http://p.example/c", false, &good, true},
        {"http://p.example/c", "http://p.example/c", false, &bad, false},
        {"http://127.0.0.1:81/c", "http://127.0.0.1:81/c", false, nullptr, true},
        {"http://127.0.0.1:81/c", "http://p.example/c", false, nullptr, false}, // led away from loopback
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdateTrusted(Wide(c.address), Wide(c.final), c.https, program, c.signature, key), c.trusted)
            << c.address << " -> " << c.final;
}

} // namespace
} // namespace Yalmo
