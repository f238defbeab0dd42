/*
 * Runs a launcher script against a headless window layer and a throw-away home, then prints what
 * it set up and which resources it names that are absent. CheckLauncherScript runs the prelude,
 * which wraps _launcher to note calls, then the script itself. Describe then turns the resulting
 * LauncherState into Lua source that calls __yalmo_check_report, so the C++ state and the noted
 * calls meet in one report. That call returns a single string, split at the record separator into
 * report and resource names. Script errors arrive through a callback that receives only text, so
 * the error stream and the failure flag are shared at file level.
 */
#include "resources/check/ScriptCheck.h"

#include "Common/ByteBuffer.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Platform/ElfSection.h"
#include "Platform/File.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/HeadlessBackend.h"
#include "Platform/ResourceArchive.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "game/GameSession.h"
#include "program/LauncherMethods.h"
#include "web/PageList.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace Yalmo {

namespace {

// Put in front of the script: `_launcher` becomes a stand-in that passes every property and
// method through to the real object and notes each call; the buttons it returns note their
// onClick. After the script, the notes are replayed into a report, each onClick being called
// with the methods only noted (so a click's browse or sendMsg shows, but does not act).
constexpr const char* kPrelude = R"LUA(
local real = _launcher
local calls, buttons, dry, clicking = {}, {}, false, nil
_launcher = setmetatable({}, {
    __index = function(_, key)
        local value = real[key]
        if type(value) ~= "function" then return value end
        return function(_, ...)
            local call = { name = key, n = select("#", ...), args = { ... }, click = clicking }
            calls[#calls + 1] = call
            if dry then return nil end
            local result = value(real, ...)
            if key == "addUserButton" and result ~= nil then
                local entry = { call = call }
                buttons[#buttons + 1] = entry
                return setmetatable({}, {
                    __index = result,
                    __newindex = function(_, k, v)
                        if k == "onClick" then entry.onClick = v end
                        result[k] = v
                    end,
                })
            end
            return result
        end
    end,
    __newindex = function(_, key, value) real[key] = value end,
})

-- 1-based positions of the arguments that name resources, per method.
local RESOURCE_ARGS = {
    setLoader = { 1 }, startLoader = { 1 }, setBackground = { 1 }, setupRegion = { 1 },
    addCloseButton = { 5, 6, 7 }, addMinimizeButton = { 5, 6, 7 }, addUserButton = { 5, 6, 7 },
    addProgressBar = { 10, 11 }, setBackgroundLogo = { 1 }, setCustomTitleBarBackground = { 1, 2, 3 },
    setCustomTitleBarIcon = { 1 }, addCustomCloseButton = { 2, 3, 4 }, addCustomMaxButton = { 2, 3, 4 },
    addCustomRestoreButton = { 2, 3, 4 }, addCustomMinButton = { 2, 3, 4 }, addCustomTrayButton = { 2, 3, 4 },
    addCustomURLMenu = { 5, 6, 7, 10 }, addCustomGameMenu = { 3, 4, 5 }, addCustomRefreshMenu = { 3, 4, 5, 8 },
    addCustomCleanMenu = { 3, 4, 5 }, addCustomBossMenu = { 3, 4, 5, 8 }, addCustomUserMenu = { 3, 4, 5, 10 },
    addCustomDropDownMenu = { 3, 4, 5 }, addCustomIMMenu = { 3, 4, 5, 10, 11 }, setIMTitleBg = { 1 },
    setIMCloseButton = { 1, 2 },
}
-- Methods of a frame window and the position of their window argument.
local WINDOW_ARG = {
    newFrameWin = 1, resize = 5, setBackground = 2, setupRegion = 2, addCloseButton = 8, addMinimizeButton = 8,
    addUserButton = 9, addCheckBox = 6, addComboBox = 10, addHotkeyBox = 10, addLabel = 11, addProgressBar = 12,
    addWebWindow = 8,
}

local function text(v)
    if v == nil then return "" end
    if type(v) == "string" then return v end
    return tostring(v)
end
local function arglist(call)
    local parts = {}
    for i = 1, call.n do
        local v = call.args[i]
        parts[i] = type(v) == "string" and string.format("%q", v) or text(v)
    end
    return table.concat(parts, ", ")
end
local function int(v) return math.floor(tonumber(v) or 0) end
local function rect(call, at)
    return string.format("(%d, %d) %d x %d", int(call.args[at]), int(call.args[at + 1]), int(call.args[at + 2]),
        int(call.args[at + 3]))
end
local function images(call, from, to)
    local parts = {}
    for i = from, to do parts[#parts + 1] = text(call.args[i]) end
    return table.concat(parts, " / ")
end

function __yalmo_check_report(state)
    dry = true
    for i, entry in ipairs(buttons) do
        if type(entry.onClick) == "function" then
            clicking = i
            local ok, message = pcall(entry.onClick)
            if not ok then calls[#calls + 1] = { name = "(error: " .. text(message) .. ")", n = 0, args = {}, click = i } end
        end
    end
    clicking = nil

    local out = {}
    local function line(s) out[#out + 1] = s end
    local clickOf = {}
    for _, call in ipairs(calls) do
        if call.click then
            clickOf[call.click] = (clickOf[call.click] and clickOf[call.click] .. "; " or "") ..
                call.name .. "(" .. arglist(call) .. ")"
        end
    end

    line("main window: title " .. string.format("%q", state.title) .. ", application name " ..
        string.format("%q", state.appName) .. ", " .. state.size)

    -- Frame windows, each with its controls in the order the script added them.
    local windows, order = {}, {}
    local function window(index)
        index = int(index)
        if not windows[index] then
            windows[index] = { lines = {} }
            order[#order + 1] = index
        end
        return windows[index]
    end
    window(0).head = "frame window 0 (made by the launcher): (0, 0) 800 x 600, type 0"
    local buttonIndex = 0
    for _, call in ipairs(calls) do
        local at = WINDOW_ARG[call.name]
        if at and not call.click then
            local w = window(call.args[at])
            local a = call.args
            if call.name == "newFrameWin" then
                w.head = string.format("frame window %d %q: %s, type %d", int(a[1]), text(a[2]), rect(call, 3), int(a[7]))
            elseif call.name == "resize" then
                w.lines[#w.lines + 1] = "moved to " .. rect(call, 1)
            elseif call.name == "setBackground" or call.name == "setupRegion" then
                w.lines[#w.lines + 1] = (call.name == "setBackground" and "background " or "region ") .. text(a[1])
            elseif call.name == "addCloseButton" or call.name == "addMinimizeButton" then
                w.lines[#w.lines + 1] = (call.name == "addCloseButton" and "close" or "minimise") .. " button " ..
                    rect(call, 1) .. ": " .. images(call, 5, 7)
            elseif call.name == "addUserButton" then
                buttonIndex = buttonIndex + 1
                w.lines[#w.lines + 1] = "user button " .. rect(call, 1) .. (int(a[8]) == 1 and " hand" or " arrow") ..
                    ": " .. images(call, 5, 7) .. "; click: " .. (clickOf[buttonIndex] or "nothing")
            elseif call.name == "addWebWindow" then
                w.lines[#w.lines + 1] = string.format("web page %s, type %d: %s", rect(call, 1), int(a[6]), text(a[5]))
            else
                w.lines[#w.lines + 1] = call.name .. "(" .. arglist(call) .. ")"
            end
        end
    end
    table.sort(order)
    for _, index in ipairs(order) do
        line(windows[index].head or string.format("frame window %d (never created)", index))
        for _, l in ipairs(windows[index].lines) do line("  " .. l) end
    end

    line("title bar:")
    for _, call in ipairs(calls) do
        if not call.click and (call.name:find("^addCustom") or call.name:find("^setCustom") or
            call.name == "setMinSize" or call.name == "setBackgroundLogo") then
            line("  " .. call.name .. "(" .. arglist(call) .. ")")
        end
    end
    line("menus:")
    for _, m in ipairs(state.menus) do line("  " .. m) end
    line("addresses:")
    for _, a in ipairs(state.addresses) do line("  " .. a) end
    line("start: " .. state.start)

    local named, seen = {}, {}
    for _, call in ipairs(calls) do
        for _, at in ipairs(RESOURCE_ARGS[call.name] or {}) do
            local name = text(call.args[at])
            if name ~= "" and not seen[name] then
                seen[name] = true
                named[#named + 1] = name
            end
        end
    end
    -- One text: the report, a record separator, the named resources.
    return table.concat(out, "\n") .. "\30" .. table.concat(named, "\n")
end
)LUA";

std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

// For the reader of the report, not for Lua: a line break becomes a backslash and an n, so a menu
// text keeps to one report line. The text a"b comes out as "a\"b".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A Lua string literal of the text (long brackets cannot hold every text).
std::string LuaString(const std::string& text) {
    // Quotes, backslashes and control bytes become decimal escapes. They have exactly three digits
    // because Lua reads up to three: a line break followed by the character 1 gives \0101, which
    // Lua reads as \010 and then 1, whereas \101 would be the letter e.
    std::string out = "\"";
    // The bytes are taken as unsigned because a UTF-8 byte from 0x80 up would be negative in a
    // signed char and pass the test for control bytes.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20) {
            // A backslash, three digits and the terminating zero need five of the eight bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03u", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Folds ASCII letters only and leaves the bytes of other UTF-8 characters as they are, so names
// with such letters match only when those letters have the same case on both sides.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The resource names (lower case) of an executable's archive or of the files of a folder.
bool ListResources(const std::string& path, std::set<std::string>& names, std::FILE* err) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    // It then goes on to the file branch, which reports that it cannot be read.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        // Only files directly in the folder count; subfolders are not entered. The name keeps its
        // extension, as the script has to write it.
        for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
            if (entry.is_regular_file(ignored)) names.insert(Lower(entry.path().filename().string()));
        return true;
    }
    ByteBuffer image;
    File file;
    if (!file.OpenRead(StringEncoding::FromUtf8(path)) || !file.ReadAll(image)) {
        std::fprintf(err, "cannot read the resources of %s\n", path.c_str());
        return false;
    }
    // An executable without the section is not an error: the test stops before Load, and the
    // archive is listed with nothing loaded into it. Only a section that is found but does not
    // load counts as damaged.
    _qword offset = 0, size = 0;
    ResourceArchive archive;
    if (FindElfSection(image.Data(), image.Size(), kResourceSection, offset, size) &&
        !archive.Load(image.Data() + offset, size)) {
        std::fprintf(err, "%s: damaged resource archive\n", path.c_str());
        return false;
    }
    // Stored in lower case, so a lookup must pass its name through Lower as well.
    for (int i = 0; i < archive.Count(); ++i) names.insert(Lower(Utf8(archive.GetName(i))));
    return true;
}

// Builds the source of one Lua call whose table carries the state's fields by the names
// __yalmo_check_report reads. It must be called after the script has run, since it copies the
// values the state holds at that moment. Each text taken from the state goes through LuaString, so
// nothing in it can end the literal early.
std::string Describe(const LauncherState& state) {
    std::ostringstream lua;
    lua << "return __yalmo_check_report({ title = " << LuaString(Utf8(state.mTitle))
        << ", appName = " << LuaString(Utf8(state.mAppName))
        << ", size = " << LuaString(std::to_string(state.mWidth) + " x " + std::to_string(state.mHeight))
        << ", menus = {";
    // The separator after each entry also follows the last one, which Lua accepts in a table
    // constructor. The address list below relies on the same rule.
    for (int i = 0; i < state.mPendingMenus.Length(); ++i) {
        const PendingMenu& menu = state.mPendingMenus[i];
        lua << LuaString(std::to_string(menu.mId) + (menu.mCustom ? " title bar" : " menu bar") + " " +
                         Quote(Utf8(menu.mText)) + (menu.mAddress.IsEmpty() ? "" : " -> " + Utf8(menu.mAddress)))
            << ", ";
    }
    lua << "}, addresses = {";
    // An empty value adds no entry, so the report lists just the addresses that were set.
    auto address = [&](const char* role, const String& value) {
        if (!value.IsEmpty()) lua << LuaString(std::string(role) + ": " + Utf8(value)) << ", ";
    };
    // Each element becomes an entry of its own under the same role, in array order.
    auto list = [&](const char* role, const Array<String>& values) {
        for (int i = 0; i < values.Length(); ++i) address(role, values[i]);
    };
    list("frame URL", state.mFrameURLs);
    list("quiet URL", state.mQuietURLs);
    address("exit URL", state.mExitURL);
    address("kick command", state.mKickFunc);
    address("client", state.mMcURL);
    address("client digest", state.mMcMD5URL);
    address("plug-in setup", state.mPluginURL);
    address("channel report", state.mChannelURL);
    address("hall program", state.mHallURL);
    address("server information", state.mInfoURLTemplate);
    lua << "}, start = ";
    std::string start;
    // Abort is tested first, so it hides whatever mode the script chose before or after it.
    if (state.mAbort) {
        start = "abort (nothing is shown, exit code 1)";
    } else if (state.mMcType == _MC_FRAME) {
        start = "frame mode, portal page " + Utf8(state.mFrameStartPage);
    } else if (state.mMcType == _MC_DIRECT) {
        // The state may have no game session, in which case the loader path is shown as empty.
        start = "direct mode, loader " + Utf8(state.mGame != nullptr ? state.mGame->mLoaderPath : String());
    } else {
        start = "web mode, start page " + Utf8(state.mStartPage);
    }
    // These suffixes exclude one another, as the start mode has one value. The self-update note
    // also needs a client address: a normal start without one adds nothing.
    if (state.mStartMode == _START_COPY) start += "; copy start to " + Utf8(state.mStartModeArg);
    if (state.mStartMode == _START_DELETE) start += "; delete start of " + Utf8(state.mStartModeArg);
    if (state.mStartMode == _START_NORMAL && !state.mMcURL.IsEmpty()) start += "; self-update check";
    lua << LuaString(start) << " })";
    return lua.str();
}

// Both are set anew by CheckLauncherScript before the callbacks that use them are installed; until
// then the stream is null and must not be written to.
std::FILE* sErr = nullptr;
bool sFailed = false;

// The flag stays set for the rest of the run, so one error is enough to fail the check even if
// later steps succeed.
void OnScriptError(StringPtr text) {
    sFailed = true;
    std::fprintf(sErr, "%s\n", Utf8(text).c_str());
}

// Line ends are added only on request, so a message may be written in several pieces.
void ErrorSink(const char16_t* text, void*, bool newline) {
    std::fprintf(sErr, "%s%s", Utf8(text).c_str(), newline ? "\n" : "");
}

void KeepSideEffectsInside(const std::filesystem::path& home) {
    // Shortcuts, the data folder and the key store go below a throw-away home.
    const std::string base = home.string();
    // Also creates the home folder itself if needed. The XDG folders are only named below, not
    // created. The variables change for the whole process, so this has to run before anything
    // looks those folders up.
    std::filesystem::create_directories(home / "Desktop");
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 1);
}

} // namespace

// Returns 0 when the script ran without error and each resource it names was found, 1 when the
// script reported an error, a resource is missing or no report came back, and 2 when an input
// cannot be read or the temporary folder cannot be made.
int CheckLauncherScript(const ScriptCheckOptions& options, std::FILE* out, std::FILE* err) {
    // Reset on entry, so a second check in the same process does not inherit the failure of the
    // first.
    sErr = err;
    sFailed = false;
    ByteBuffer script;
    {
        File file;
        if (!file.OpenRead(StringEncoding::FromUtf8(options.mScript)) || !file.ReadAll(script)) {
            std::fprintf(err, "cannot read %s\n", options.mScript.c_str());
            return 2;
        }
    }
    std::string code(reinterpret_cast<const char*>(script.Data()), script.Size());
    // Searching backwards from position 0 can match only at the very start, so the same three
    // bytes later in the script stay. No line break is removed, so line numbers in error messages
    // still fit the file.
    if (code.rfind("\xEF\xBB\xBF", 0) == 0) code.erase(0, 3);

    std::set<std::string> resources;
    // Both inputs are read before the temporary folder exists, so these early returns leave
    // nothing to remove.
    if (!options.mResources.empty() && !ListResources(options.mResources, resources, err)) return 2;

    // mkdtemp replaces the six X characters in place, hence a writable array and not a pointer to
    // a literal.
    char folder[] = "/tmp/yalmo-check-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 2;
    KeepSideEffectsInside(folder);
    SetLogTimestamp(false);
    SetTraceSink(&ConsoleSink, nullptr);
    SetErrorSink(&ErrorSink, nullptr);

    int status = 0;
    {
        // The inner block ends the lives of the state, the main window and the script manager
        // before the temporary folder is deleted. They go in reverse order of declaration, the
        // manager first.
        LauncherState state;
        MainWindow mainWindow;
        state.mMainWindow = &mainWindow;
        // Name and command come from the options, not from this process, so a check can stand for
        // a start under another file name or command.
        state.mExeName = StringEncoding::FromUtf8(options.mExeName);
        state.mCmd = StringEncoding::FromUtf8(options.mCmd);
        // The window layer has to be up before the first frame window is created.
        Gui::Start(std::make_unique<HeadlessBackend>());
        // The script expects frame window 0 to exist already. Its position and size are repeated
        // as fixed text in the report code of kPrelude, so the two must be changed together.
        FrameWindow::Create(state, 0, Rect::FromSize(0, 0, 800, 600), u"", _FRAME_LAYERED);
        LuaScriptManager manager;
        // Installed before the first chunk runs, so errors in the prelude and in the report call
        // count as well as those in the script.
        manager.SetErrorCallback(&OnScriptError);
        if (!PublishLauncher(manager)) {
            std::fprintf(err, "cannot publish the launcher interface\n");
            status = 2;
        } else {
            // Needs the published _launcher, which it keeps as the real object, and must come
            // before the script, whose calls would otherwise reach that object without being
            // noted.
            manager.ExecuteString(StringEncoding::FromUtf8(kPrelude), u"=check", 0);
            // In Lua a chunk name starting with @ is a file name, so error messages carry the
            // script's path and line. One starting with = is shown as it stands.
            manager.ExecuteString(StringEncoding::FromUtf8(code), StringEncoding::FromUtf8("@" + options.mScript), 0);
            // Runs even if the script reported an error, so the report then shows what was set up
            // until that point.
            const Variable result = manager.ExecuteString(StringEncoding::FromUtf8(Describe(state)), u"=report", 1);
            // Anything but a string, such as the result of a failed report call, becomes empty
            // text. That holds no separator and so ends in the branch for a missing report.
            const std::string both = result.ValueType() == Variable::_TYPE_STRING ? Utf8(result.GetString()) : "";
            // The same character as "\30" in the prelude: Lua's escape is decimal, and 30 is 0x1e.
            const size_t split = both.find('\x1e');
            // Output still buffered on stdout goes out first, so it stays ahead of the report when
            // both streams lead to the same place.
            std::fflush(stdout);
            if (split != std::string::npos) {
                std::fprintf(out, "%s\n", both.substr(0, split).c_str());
                // An empty list yields no lines at all, so a script that names no resources has
                // none missing.
                std::stringstream named(both.substr(split + 1));
                int missing = 0;
                for (std::string name; std::getline(named, name);) {
                    // The comparison ignores ASCII case, but the message prints the name as the
                    // script wrote it. The prelude removes exact duplicates only, so a missing
                    // file written as A.png and a.png is reported twice.
                    if (resources.count(Lower(name))) continue;
                    std::fprintf(out, "missing resource: %s\n", name.c_str());
                    ++missing;
                }
                if (missing > 0) status = 1;
            } else {
                std::fprintf(err, "the report could not be made\n");
                status = 1;
            }
        }
        // Tested last, so a script error gives 1 even when the report was printed and nothing was
        // missing.
        if (sFailed) status = 1;
        // Release what the script made, in the launcher's own shutdown order.
        PageList::DestroyAllPages(state);
        DestroyMainWindow(state);
        for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(state, slot);
        // Comes after the windows are gone but before Gui::Stop, so script objects finalised here
        // still find the window layer running.
        manager.CollectGarbage();
        Gui::Stop();
    }
    std::error_code ignored;
    // A folder that cannot be removed does not change the result of the check.
    std::filesystem::remove_all(folder, ignored);
    return status;
}

} // namespace Yalmo
