// yalmoclient: the game launcher.
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/Environment.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/GtkBackend.h"
#include "Platform/Web/WebKitPageFactory.h"
#include "core/BrandingSettings.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "core/Translation.h"
#include "program/LauncherOptions.h"
#include "program/LauncherStartup.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Yalmo;

namespace {

constexpr int kExitUsage = 2;

void Print(std::FILE* stream, StringPtr text) {
    const std::string bytes = StringEncoding::ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

} // namespace

int main(int argc, char** argv) {
    const LauncherOptions options = ParseLauncherOptions(argc, argv);
    const String programName = argc > 0 && argv[0] != nullptr
                                   ? StringFormatter::GetFileName(StringEncoding::FromUtf8(argv[0]), true)
                                   : String(u"yalmoclient");
    if (!options.mError.IsEmpty()) {
        Print(stderr, String(u"yalmoclient: ") + options.mError + u"\n" + LauncherUsage(programName));
        return kExitUsage;
    }
    if (options.mHelp) {
        Print(stdout, LauncherUsage(programName));
        return 0;
    }
    if (options.mVersion) {
        Print(stdout, StringEncoding::FromUtf8("yalmoclient " YALMO_LAUNCHER_VERSION "\n"));
        return 0;
    }

    // Loaders draw into an X11 window, so in a Wayland session the launcher runs through XWayland:
    // GTK's X11 backend, here and in every process it starts.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != 0) {
        const char* x11 = std::getenv("DISPLAY");
        if (x11 == nullptr || *x11 == 0) {
            Print(stderr, u"yalmoclient: this Wayland session has no X11 display (XWayland), which the game needs\n");
            return kExitUsage;
        }
        ::setenv("GDK_BACKEND", "x11", 1);
        Trace(u"[MC] Wayland session %s: running on its X11 display %s", wayland, x11);
    }
    // Once, before any thread can start a transfer.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    SetMainThread();
    int exitCode = kExitUsage;
    if (!Gui::Start(GtkBackend::Create())) {
        Print(stderr, u"yalmoclient: cannot open the display\n");
    } else {
        // Pages are made while the script runs, before the data folder is known: the browser
        // keeps its data in the launcher's shared per-user folder.
        WebHost::Start(WebKitPageFactory::Create(GetUserDataHome() + u"/yalmo"));
        // The web process starts up while the configuration script runs.
        WebHost::Prewarm();
        LauncherRun run;
        run.mModulePath = GetModulePath();
        // The publisher's pin holds before the script can open a page or start a transfer.
        const BrandingSettings branding = BrandingSettings::Load(run.mModulePath);
        branding.Apply();
        // The run state's default texts are already in the player's language.
        Translation::Start(run.mModulePath, branding.mLanguage);
        Desktop::SetButtonTexts({Tr("OK"), Tr("Cancel"), Tr("Yes"), Tr("No")});
        LauncherState state;
        run.mArguments = options.mArguments;
        run.mScriptFile = options.mScript;
        exitCode = RunLauncher(state, run);
        WebHost::Stop();
        Gui::Stop();
    }
    curl_global_cleanup();
    return exitCode;
}
