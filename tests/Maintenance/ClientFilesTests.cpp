// Plug-in checks over the key store, shortcuts, autorun, the executable copy, the start-up
// worker and cache cleaning.
#include "MaintenanceTestSupport.h"

#include "Platform/ElfSection.h"
#include "Platform/KeyStore.h"
#include "Platform/ResourceArchive.h"
#include "core/LauncherEnvironment.h"
#include "core/LauncherState.h"
#include "maintenance/ClientFiles.h"
#include "maintenance/MaintenanceMethods.h"

#include <sys/stat.h>

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;
using Testing::ScopedEnv;

// These tests run the maintenance functions against real files below the fixture's folder and then
// look at what is left on disk. Each test fills a LauncherState, calls the function, and checks
// both its return value and the resulting files or keys. The state carries data between calls,
// such as the shortcut switch, the names used for files and a postponed cleaning, so the order of
// calls within a test matters. The plug-in tests also need a launcher image, either the plain
// probe program or a copy of it with resources added.
String Wide(const std::filesystem::path& path) {
    return StringEncoding::FromUtf8(path.string());
}

class ClientFiles : public MaintenanceTest {
protected:
    // A launcher whose resources are the given ones.
    std::filesystem::path ModuleWith(const std::map<std::string, std::string>& resources) {
        // The resources are packed into one archive and added as the ELF section ".yalmores" to a
        // copy of the probe program, so the plug-in code reads them from a module file as it would
        // from a launcher. EXPECT is used because gtest's ASSERT macros cannot return from a
        // function that has a result. The file name is fixed, so a second call in the same test
        // would overwrite the first module.
        ResourceArchive archive;
        for (const auto& [name, bytes] : resources)
            archive.Set(StringEncoding::FromUtf8(name), reinterpret_cast<const _byte*>(bytes.data()), bytes.size());
        const ByteBuffer section = archive.Save();
        const std::string image = Bytes(YALMO_PROBE_V1);
        ByteBuffer out;
        EXPECT_TRUE(SetElfSection(reinterpret_cast<const _byte*>(image.data()), image.size(), ".yalmores",
                                  section.Data(), section.Size(), out));
        const std::filesystem::path path = mFolder / "module-with-plugins";
        Put(path, std::string(reinterpret_cast<const char*>(out.Data()), out.Size()), std::filesystem::perms(0755));
        return path;
    }
};

TEST_F(ClientFiles, WithoutPluginResourcesBothFormsCountAsInstalled) {
    Put(mFolder / "yalmosetup.exe", "setup"); // makes no difference here
    LauncherState state;
    // The plain probe carries no plug-in to install. The check must then report success without
    // leaving a file or a key store behind.
    CheckAndRepairPlugins(state, Wide(YALMO_PROBE_V1));
    EXPECT_TRUE(PluginsInstalled(state));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "xdg" / "yalmo" / "yalmogame.ocx"));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "config" / "yalmo" / "registry"));
}

TEST_F(ClientFiles, PluginCheckAndInstallWithResources) {
    const std::filesystem::path module =
        ModuleWith({{"YALMOGAMEOCX", "control bytes"}, {"YALMOGAMENPR", "npapi bytes"}});
    const String path = Wide(module);
    EXPECT_FALSE(CheckPlugin(PluginForm::Npapi, path));
    InstallPlugin(PluginForm::Npapi, path);
    EXPECT_TRUE(CheckPlugin(PluginForm::Npapi, path));
    EXPECT_EQ(Bytes(mFolder / "xdg" / "yalmo" / "npyalmogame.dll"), "npapi bytes");
    // Installing writes more than the library: the first key must hold the path of the written
    // file and its version, and a MIME type key must exist below it.
    const String key = PluginKeys(PluginForm::Npapi)[0];
    String value;
    ASSERT_TRUE(GetKeyString(key, u"Path", value));
    EXPECT_EQ(StringEncoding::ToUtf8(value), (mFolder / "xdg" / "yalmo" / "npyalmogame.dll").string());
    ASSERT_TRUE(GetKeyString(key, u"Version", value));
    EXPECT_EQ(StringEncoding::ToUtf8(value), "1.0.0.1");
    EXPECT_TRUE(KeyExists(key + u"\\MimeTypes\\application/yalmo-npruntime-yalmo3d-plugin"));
    // A changed file fails the check again.
    Put(mFolder / "xdg" / "yalmo" / "npyalmogame.dll", "npapi bytez");
    // Both texts are 11 bytes long, so comparing sizes would miss the change; the check has to
    // look at the content.
    EXPECT_FALSE(CheckPlugin(PluginForm::Npapi, path));

    // The control is written but has no registrar here: its keys decide.
    InstallPlugin(PluginForm::ActiveX, path);
    EXPECT_EQ(Bytes(mFolder / "xdg" / "yalmo" / "yalmogame.ocx"), "control bytes");
    EXPECT_FALSE(CheckPlugin(PluginForm::ActiveX, path));
    const Array<String> keys = PluginKeys(PluginForm::ActiveX);
    // Creating the keys by hand stands in for registration. Their existence is enough here, as no
    // values are set.
    for (int i = 0; i < keys.Length(); ++i) ASSERT_TRUE(CreateKey(keys[i]));
    EXPECT_TRUE(CheckPlugin(PluginForm::ActiveX, path));
    // The key store is a folder tree with lower-case names, so deleting a folder deletes the keys
    // below it. Losing this one branch is enough to fail the check, although the control file is
    // still intact.
    std::filesystem::remove_all(mFolder / "config" / "yalmo" / "registry" / "software" / "classes" / "typelib");
    EXPECT_FALSE(CheckPlugin(PluginForm::ActiveX, path));

    LauncherState state;
    // Installing the control does not create its keys, so the repair cannot bring back the deleted
    // branch and the result stays false.
    CheckAndRepairPlugins(state, path);
    EXPECT_FALSE(PluginsInstalled(state));
}

TEST_F(ClientFiles, ShortcutsOnlyOnceEnabledNamedWithoutExtension) {
    LauncherState state;
    state.mAppName = u"Probe";
    // The switch is still off, so the call fails before it even creates the Desktop folder.
    // CreateShortcut below turns it on.
    EXPECT_FALSE(CreateDesktopShortcut(state, u"Game 1.2", nullptr));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "Desktop"));
    CreateShortcut(state, u"Game 1.2");
    EXPECT_EQ(state.mCreateShortcut, 1);
    // Only the text after the last dot is cut: "Game 1.2" becomes "Game 1", then ".desktop" is
    // added.
    const std::filesystem::path file = mFolder / "Desktop" / "Game 1.desktop";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(Bytes(file).find("Exec="), std::string::npos);
    // An empty name falls back to mAppName.
    CreateShortcut(state, u"");
    EXPECT_TRUE(std::filesystem::exists(mFolder / "Desktop" / "Probe.desktop"));
    // Shortcuts are enabled by now, so these refusals come from the names themselves.
    for (const char16_t* name : {u"..", u"dir/..", u"."}) EXPECT_FALSE(CreateDesktopShortcut(state, name, nullptr));
}

TEST_F(ClientFiles, AutoRunEntry) {
    LauncherState state;
    state.mTitle = u"My Game";
    EXPECT_TRUE(WriteAutoRun(state));
    EXPECT_TRUE(std::filesystem::exists(mFolder / "config" / "autostart" / "My Game.desktop"));
    // The title becomes the file name, so one that would lead out of the autostart folder is
    // refused.
    state.mTitle = u"../escape";
    EXPECT_FALSE(WriteAutoRun(state));
}

TEST_F(ClientFiles, ExecutableCopyIntoTheDataFolder) {
    LauncherState state;
    state.mExeName = u"client";
    ASSERT_TRUE(CopyExecutableToDataFolder(state));
    // The program being copied is the running test itself, hence the comparison with
    // /proc/self/exe.
    EXPECT_EQ(DigestText(mFolder / "client"), DigestText("/proc/self/exe"));
    EXPECT_EQ(std::filesystem::status(mFolder / "client").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    // True means a copy was written, not merely that the file is in place. Differing content, as
    // with "older" below, causes a new copy.
    EXPECT_FALSE(CopyExecutableToDataFolder(state)); // same bytes already
    Put(mFolder / "client", "older");
    EXPECT_TRUE(CopyExecutableToDataFolder(state));
}

TEST_F(ClientFiles, StartupWorkerCopiesTheProgramAsTheApplication) {
    LauncherState state;
    state.mAppName = u"Probe";
    state.mTitle = u"Probe Game";
    // The start folder must differ from UserFolder() for the copy to happen; the second half of
    // the test makes them equal. The copy is named after mAppName, the shortcut after mTitle.
    state.mStartDirectory = Wide(mFolder);
    EnableShortcuts(state);
    MaintenanceWorker worker;
    ASSERT_TRUE(worker.Start(state));
    // Polls for at most 500 x 10 ms, about 5 seconds. Join comes before the file checks so that
    // they don't race with the worker, and before the same worker is started again.
    for (int i = 0; i < 500 && !worker.IsFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    worker.Join();
    EXPECT_EQ(DigestText(UserFolder() / "Probe"), DigestText("/proc/self/exe"));
    EXPECT_TRUE(std::filesystem::exists(mFolder / "Desktop" / "Probe Game.desktop"));

    // Started from the data folder itself: nothing to do.
    std::filesystem::remove(UserFolder() / "Probe");
    state.mStartDirectory = Wide(UserFolder());
    ASSERT_TRUE(worker.Start(state));
    worker.Join();
    EXPECT_TRUE(worker.IsFinished());
    EXPECT_FALSE(std::filesystem::exists(UserFolder() / "Probe"));
}

TEST_F(ClientFiles, CacheCleaning) {
    LauncherState state;
    state.mAppName = u"Probe";
    std::filesystem::create_directories(UserFolder());
    // The application's files match by prefix and extension, both regardless of case:
    // "probe-2.LOD" and "PROBEx.yod" go, while "Probe.lodx" and "Probe.yob" stay.
    const std::vector<std::string> removed = {"yalmo3d.yob", "yalmomclient.tmp", "yalmonotifier.exe", "Probe.yoc",
                                              "Probe.yod",   "probe-2.LOD",      "PROBEx.yod"};
    const std::vector<std::string> kept = {"yalmo3d.lod", "Probe.yob", "other.lod", "Probe.lodx", "install.inf"};
    for (const std::string& name : removed) Put(UserFolder() / name, "x");
    for (const std::string& name : kept) Put(UserFolder() / name, "x");
    Put(mFolder / "outside.lod", "user's");
    std::filesystem::create_symlink(mFolder / "outside.lod", UserFolder() / "Probe-link.lod");
    std::filesystem::create_directories(mFolder / "elsewhere");
    Put(mFolder / "elsewhere" / "keep.yob", "user's");
    // The plain file must be removed first, because create_symlink fails on an existing name. The
    // link still counts as one of the removed entries, but its target must survive.
    std::filesystem::remove(UserFolder() / "yalmo3d.yob");
    std::filesystem::create_symlink(mFolder / "elsewhere" / "keep.yob", UserFolder() / "yalmo3d.yob");

    const bool keepLoader = true; // the script wrote its own loader in this run
    {
        ScopedEnv loaded("[YALMO-3D]", "0000abcd");
        // While the variable is set, cleaning deletes nothing, returns -1 and is remembered in the
        // state for CleanDeferredCache.
        EXPECT_EQ(CleanCacheFiles(state, keepLoader), -1);
        EXPECT_EQ(CleanDeferredCache(state, keepLoader), -1) << "the game still runs";
        for (const std::string& name : removed) EXPECT_TRUE(std::filesystem::exists(UserFolder() / name)) << name;
    }
    // The game has closed: the deferred cleaning runs once.
    EXPECT_EQ(CleanDeferredCache(state, keepLoader), static_cast<int>(removed.size()));
    EXPECT_EQ(CleanDeferredCache(state, keepLoader), -1);
    for (const std::string& name : removed) EXPECT_FALSE(std::filesystem::exists(UserFolder() / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(UserFolder() / name)) << name;
    EXPECT_EQ(Bytes(mFolder / "outside.lod"), "user's");
    EXPECT_EQ(Bytes(mFolder / "elsewhere" / "keep.yob"), "user's");
    // Without keepLoader, yalmo3d.lod, which survived the previous cleaning, is deleted too. The
    // variable is no longer set, so this call cleans at once.
    CleanCacheFiles(state, false);
    EXPECT_FALSE(std::filesystem::exists(UserFolder() / "yalmo3d.lod"));
}

} // namespace
} // namespace Yalmo
