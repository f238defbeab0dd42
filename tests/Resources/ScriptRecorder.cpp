#include "ScriptRecorder.h"

#include <lua.hpp>

namespace YalmoTest {

namespace {

// The stand-in: read-only properties from the run's values, writes recorded, every other name a
// method that records its arguments. addUserButton returns a button whose onClick is kept so the
// handlers can be run after the script.
constexpr const char* kStandIn = R"LUA(
local calls, buttons = {}, {}
local function text(v)
    if type(v) == "string" then return v end
    return tostring(v)
end
local function record(name, ...)
    local parts = {}
    for i = 1, select("#", ...) do parts[#parts + 1] = text((select(i, ...))) end
    calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
end
local fixed = { cmd = CMD, exeName = EXE, screenWidth = SW, screenHeight = SH }
_launcher = setmetatable({}, {
    __index = function(_, key)
        if fixed[key] ~= nil then return fixed[key] end
        return function(_, ...)
            record(key, ...)
            if key == "addUserButton" then
                local button = {}
                buttons[#buttons + 1] = button
                return button
            end
        end
    end,
    __newindex = function(_, key, value) calls[#calls + 1] = key .. "=" .. text(value) end,
})
function RUN_CLICKS()
    for i, button in ipairs(buttons) do
        calls[#calls + 1] = "click " .. i .. ":"
        if type(button.onClick) == "function" then button.onClick() end
    end
end
function CALLS() return calls end
)LUA";

} // namespace

ScriptRun RunLauncherScript(const std::string& path, const std::string& cmd, const std::string& exeName,
                            int screenWidth, int screenHeight) {
    ScriptRun run;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushlstring(L, cmd.data(), cmd.size());
    lua_setglobal(L, "CMD");
    lua_pushlstring(L, exeName.data(), exeName.size());
    lua_setglobal(L, "EXE");
    lua_pushinteger(L, screenWidth);
    lua_setglobal(L, "SW");
    lua_pushinteger(L, screenHeight);
    lua_setglobal(L, "SH");
    if (luaL_dostring(L, kStandIn) != 0 || luaL_dofile(L, path.c_str()) != 0) {
        run.mError = lua_tostring(L, -1);
        lua_close(L);
        return run;
    }
    // Handlers append to the same list as the script, so their lines follow all of the setup
    // lines. An error in one handler fails the whole run.
    lua_getglobal(L, "RUN_CLICKS");
    if (lua_pcall(L, 0, 0, 0) != 0) {
        run.mError = lua_tostring(L, -1);
        lua_close(L);
        return run;
    }
    lua_getglobal(L, "CALLS");
    lua_pcall(L, 0, 1, 0);
    // Entries are appended one after another without holes, so the length is the exact number of
    // lines.
    const int count = static_cast<int>(lua_objlen(L, -1));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        run.mCalls.emplace_back(lua_tostring(L, -1));
        // Removes the line just copied, so that index -1 is the table again for the next
        // lua_rawgeti.
        lua_pop(L, 1);
    }
    lua_close(L);
    run.mOk = true;
    return run;
}

} // namespace YalmoTest
