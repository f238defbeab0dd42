/*
 * Fills the start-up part of the run state from the program's arguments and module path, and gives
 * access to the main window's id and flag bits. The remaining fields are plain data that other
 * code reads and writes directly.
 */
#include "core/LauncherState.h"

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "core/MainWindow.h"
#include "core/Translation.h"

namespace Yalmo {

namespace {

// The command line reaches the script cut to this many units.
constexpr int _MAX_CMD_LENGTH = 1023;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

LauncherState::LauncherState()
    : mCleanCacheCaption(Tr("Notice")), mCleanCacheText(Tr("Do you want to clean the game's cache data?")) {}

LauncherState::~LauncherState() = default;

void LauncherState::SetCommandLine(int argc, const char* const* argv) {
    std::string joined;
    mArguments.Clear();
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        mArguments.Append(StringEncoding::FromUtf8(argv[i]));
        // Tests the joined text, not the index: a leading empty argument adds no space, while "a",
        // "", "b" gives "a", two spaces, "b".
        if (!joined.empty()) joined += ' ';
        joined += argv[i];
    }
    mCmd = StringEncoding::FromUtf8(joined);
    if (mCmd.Length() > _MAX_CMD_LENGTH) {
        // Never leave half of a surrogate pair at the cut.
        int keep = IsHighSurrogate(mCmd[_MAX_CMD_LENGTH - 1]) ? _MAX_CMD_LENGTH - 1 : _MAX_CMD_LENGTH;
        // With a high surrogate at index 1022, keep is 1022 and the whole pair goes; otherwise
        // 1023 units stay.
        mCmd.Remove(keep);
    }
}

void LauncherState::SetExeName(StringPtr modulePath) {
    mExeName = StringFormatter::GetFileName(modulePath, true);
}

WindowId LauncherState::MainWindowId() const {
    return mMainWindow != nullptr ? mMainWindow->mWindow : 0;
}

void LauncherState::SetWindowFlag(_dword flag, bool on) {
    if (on)
        mWindowFlags |= flag;
    else
        mWindowFlags &= ~flag;
}

} // namespace Yalmo
