-- The launcher's default configuration: skin, frame window, dialogs, portal addresses, start
-- decision and main window size. The values below are build settings (CMake cache variables of
-- launcher/resources); a publisher rebrands the launcher by setting them, not by editing this file.

local GAME_TITLE = "@YALMO_LUA_GAME_TITLE@"
local APP_NAME = "@YALMO_LUA_APP_NAME@"

local URL_DOWNLOAD_CODE = "@YALMO_LUA_URL_DOWNLOAD_CODE@"
local URL_ENTRY = "@YALMO_LUA_URL_ENTRY@"
local URL_LOGOUT = "@YALMO_LUA_URL_LOGOUT@"
local URL_SERVERS = "@YALMO_LUA_URL_SERVERS@"
local URL_GAME_PAGE = "@YALMO_LUA_URL_GAME_PAGE@"
local URL_GAME_PAGE2 = "@YALMO_LUA_URL_GAME_PAGE2@"
local URL_OFFICIAL = "@YALMO_LUA_URL_OFFICIAL@"
local URL_FORUM = "@YALMO_LUA_URL_FORUM@"
local URL_PAYMENT = "@YALMO_LUA_URL_PAYMENT@"
local URL_HELP = "@YALMO_LUA_URL_HELP@"
local URL_INTRO = "@YALMO_LUA_URL_INTRO@"
local URL_PLUGIN_SETUP = "@YALMO_LUA_URL_PLUGIN_SETUP@"
local URL_CLIENT = "@YALMO_LUA_URL_CLIENT@"
local URL_CLIENT_MD5 = "@YALMO_LUA_URL_CLIENT_MD5@"
local URL_SERVER_INFO = "@YALMO_LUA_URL_SERVER_INFO@"

local FRAME_WIDTH, FRAME_HEIGHT = 1022, 610
local PAGE_X, PAGE_Y, PAGE_W, PAGE_H = 67, 42, 708, 557

local CURSOR_ARROW, CURSOR_HAND = 0, 1

local MSG_CS = 1124
local MSG_LOGOFF = 1125
local MSG_SETBOSS = 1126
local MSG_CONFIRM = 1127
local MSG_CLOSEFRM = 1128
local MSG_SETUPPLUGIN = 1129

local WIN_SERVERS = 1
local WIN_BOSS = 2
local WIN_PLUGIN_PROMPT = 4
local WIN_PLUGIN_DONE = 5
local WIN_COPYING = 6

-- Main window size by screen pixel count (width * height).
local MAIN_SIZES = {
    [480000] = { 800, 500 },
    [786432] = { 1000, 700 },
    [997056] = { 1000, 800 },
    [1228800] = { 1100, 900 },
    [1310720] = { 1100, 900 },
    [921600] = { 1150, 650 },
    [983040] = { 1150, 650 },
    [1024000] = { 1150, 650 },
    [1044480] = { 1150, 650 },
    [1049088] = { 1350, 850 },
    [1296000] = { 1350, 850 },
    [1440000] = { 1350, 850 },
    [1638400] = { 1350, 850 },
    [1764000] = { 1350, 850 },
    [2073600] = { 1350, 850 },
}

local lc = _launcher

-- Addresses are compared as plain text: "." and "-" in them match only themselves.
local function contains(text, part)
    return part ~= "" and string.find(text, part, 1, true) ~= nil
end

lc.title = GAME_TITLE
lc.appName = APP_NAME
lc.useCurrentPath = false
lc:createShortcut(GAME_TITLE)

local args = lc.cmd
if string.find(string.lower(args), "/regserver", 1, true) then
    lc:abort()
    return
end
if string.find(string.lower(args), "/copy", 1, true) then
    args = string.gsub(args, "/copy ", "")
    lc:copyTo(args)
    args = ""
end
if string.find(string.lower(args), "/delete", 1, true) then
    args = string.gsub(args, "/delete ", "")
    lc:deleteFile(args)
    args = ""
end

-- Main window: custom title bar with its system buttons and items.
lc.resizable = true
lc.maximAtStart = true
lc.borderWidth = 2
lc.borderColor = 0x806142
lc:setMinSize(970, 700)
lc:setCustomMenuBarMargins(24, 150, 97, 2)
lc:setCustomTitleBarIcon("logo.png")
lc:setCustomTitleBarBackground("bg_top_l.png", "bg_top_m.png", "bg_top_r.png")

lc:addCustomTrayButton(4, "tray01.png", "tray02.png", "tray03.png")
lc:addCustomMinButton(3, "mini01.png", "mini02.png", "mini03.png")
lc:addCustomMaxButton(2, "max01.png", "max02.png", "max03.png")
lc:addCustomRestoreButton(2, "restore01.png", "restore02.png", "restore03.png")
lc:addCustomCloseButton(1, "gameclose01.png", "gameclose02.png", "gameclose03.png")

lc:addCustomRefreshMenu(true, 6, "button_refresh_up.png", "button_refresh_hover.png", "button_refresh_up.png",
    "刷新", 2, "blur.png")
lc:addCustomURLMenu(true, 3, 0, URL_OFFICIAL, "button_web_up.png", "button_web_hover.png", "button_web_up.png",
    "官网", 2, "blur.png")
lc:addCustomURLMenu(true, 2, 0, URL_FORUM, "button_bbs_up.png", "button_bbs_hover.png", "button_bbs_up.png",
    "论坛", 2, "blur.png")
lc:addCustomBossMenu(true, 1, "BUTTON_BOSS_UP.png", "BUTTON_BOSS_hover.png", "BUTTON_BOSS_UP.png",
    "老板键", 2, "blur.png")

-- The game server and the player from the portal's server information: the drop-down item (with
-- the current server's name) and the user item open the server selection.
lc:addCustomDropDownMenu(false, 1, "button_server_up.png", "button_server_hover.png", "button_server_up.png",
    "gsname", "name", "url")
lc:addCustomUserMenu(false, 2, "button_user_up.png", "button_user_hover.png", "button_user_up.png", "",
    "user", "logout", 2, "blur.png")

-- Launcher frame (window 0) with the portal page.
local sw, sh = lc.screenWidth, lc.screenHeight
lc:resize(sw / 2 - FRAME_WIDTH / 2, sh / 2 - FRAME_HEIGHT / 2, FRAME_WIDTH, FRAME_HEIGHT, 0)
lc:setBackground("bg.png", 0)
lc:addCloseButton(791, 0, 61, 41, "close1.png", "close2.png", "close3.png", 0)
lc:addMinimizeButton(760, 0, 27, 40, "min1.png", "min2.png", "min3.png", 0)

local function browseButton(x, image, address)
    local button = lc:addUserButton(x, 18, 70, 16, image .. "1.png", image .. "2.png", image .. "3.png",
        CURSOR_HAND, 0)
    function button.onClick()
        lc:browse(address)
    end
end

local clear = lc:addUserButton(7, 43, 59, 17, "clear1.png", "clear2.png", "clear1.png", CURSOR_HAND, 0)
function clear.onClick()
    lc:cleanCache()
end
browseButton(197, "web", URL_OFFICIAL)
browseButton(311, "charge", URL_PAYMENT)
browseButton(428, "bbs", URL_FORUM)
browseButton(540, "faq", URL_HELP)
browseButton(654, "intro", URL_INTRO)

-- Boss-key dialog.
lc:newFrameWin(WIN_BOSS, "老板键", sw / 2 - 349 / 2, sh / 2 - 164 / 2, 349, 164, 2)
lc:setBackground("setboss_bg.png", WIN_BOSS)
local bossOk = lc:addUserButton(245, 69, 70, 21, "set_ok1.png", "set_ok2.png", "set_ok1.png", CURSOR_ARROW,
    WIN_BOSS)
function bossOk.onClick()
    lc:sendMsg(MSG_SETBOSS, WIN_BOSS, 0)
end
lc:addCloseButton(330, 3, 19, 19, "set_close1.png", "set_close2.png", "set_close1.png", WIN_BOSS)
lc:addCheckBox(0, 51, 112, 15, 15, WIN_BOSS)
lc:addHotkeyBox(0, 132, 68, 100, 20, "黑体", 0xFFF064, 12, 0xFFFF00, WIN_BOSS)

-- Server selection: the current server, the list of servers, switch and log off.
lc:newFrameWin(WIN_SERVERS, "选择服务器", sw / 2 - 260 / 2, sh / 2 - 130 / 2, 260, 130, 2)
lc:setBackground("servers_bg.png", WIN_SERVERS)
lc:addCloseButton(238, 3, 19, 19, "set_close1.png", "set_close2.png", "set_close1.png", WIN_SERVERS)
lc:addLabel(0, 100, 35, 144, 20, "", "黑体", 0xF0D78F, 13, 0, WIN_SERVERS)
lc:addComboBox(0, 16, 62, 228, 22, "黑体", 0x000000, 13, 0x000000, WIN_SERVERS)
local switchServer = lc:addUserButton(174, 100, 70, 21, "servers_ok1.png", "servers_ok2.png", "servers_ok1.png",
    CURSOR_HAND, WIN_SERVERS)
function switchServer.onClick()
    lc:sendMsg(MSG_CS, WIN_SERVERS, 0)
end
local logoff = lc:addUserButton(16, 100, 70, 21, "servers_logoff1.png", "servers_logoff2.png",
    "servers_logoff1.png", CURSOR_HAND, WIN_SERVERS)
function logoff.onClick()
    lc:sendMsg(MSG_LOGOFF, 0, 0)
end

-- Browser plug-in prompt and its "done" notice.
lc:newFrameWin(WIN_PLUGIN_PROMPT, GAME_TITLE, sw / 2 - 356 / 2, sh / 2 - 238 / 2, 356, 238, 0)
lc:setBackground("plugin1_bg.png", WIN_PLUGIN_PROMPT)
local pluginOk = lc:addUserButton(0, 33, 356, 205, "plugin1_ok1.png", "plugin1_ok2.png", "plugin1_ok3.png",
    CURSOR_ARROW, WIN_PLUGIN_PROMPT)
function pluginOk.onClick()
    lc:sendMsg(MSG_SETUPPLUGIN, WIN_PLUGIN_PROMPT, 0)
end
lc:addCloseButton(320, 10, 23, 23, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png",
    WIN_PLUGIN_PROMPT)

lc:newFrameWin(WIN_PLUGIN_DONE, GAME_TITLE, sw / 2 - 356 / 2, sh / 2 - 238 / 2, 356, 238, 0)
lc:setBackground("plugin2_bg.png", WIN_PLUGIN_DONE)
lc:addCloseButton(320, 10, 23, 23, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png",
    WIN_PLUGIN_DONE)
lc:addCloseButton(0, 33, 356, 205, "plugin2_close.png", "plugin2_close.png", "plugin2_close.png",
    WIN_PLUGIN_DONE)

-- Progress window of a copy start.
lc:newFrameWin(WIN_COPYING, GAME_TITLE, sw / 2 - 325 / 2, sh / 2 - 149 / 2, 325, 149, 1)
lc:setBackground("copybg.png", WIN_COPYING)
lc:addCloseButton(297, 5, 23, 23, "plugin_close1.png", "plugin_close2.png", "plugin_close1.png", WIN_COPYING)
lc:addProgressBar(0, 19, 109, 288, 14, "黑体", 0xFFFFFF, 14, 1, "copypg1.png", "copypg2.png", WIN_COPYING)

lc:setLoader("yalmo3d.lod")
lc:setKickFunc("back_login")
if URL_SERVER_INFO ~= "" then
    lc:setInfoServer(URL_SERVER_INFO, "sid", "", "status", "ok", "")
end
lc:setQuietURLs(URL_GAME_PAGE, URL_GAME_PAGE2)

-- Start decision: a start address on the command line, else the portal (or the download-code page
-- when the program's name carries a code).
if string.len(args) > 3 then
    local address = string.match(args, "^[^ ]*")
    if contains(address, URL_ENTRY) or contains(address, URL_SERVERS) or contains(address, URL_LOGOUT) then
        lc:setFrameURLs(URL_ENTRY, URL_SERVERS, URL_LOGOUT)
        lc:setExitURL(URL_SERVERS)
        lc:addWebWindow(PAGE_X, PAGE_Y, PAGE_W, PAGE_H, address, 2, true)
    else
        lc:startGame(address)
    end
else
    local name = string.gsub(lc.exeName, "(%[%d%])", "")
    -- Programs on this system usually carry no ".exe"; both forms name a code.
    local code = string.match(name, "^[^-]*-(.*)%.exe$") or string.match(name, "^[^-]*-(.*)$")
    lc:setFrameURLs(URL_ENTRY, URL_SERVERS, URL_LOGOUT)
    lc:setFrameURLs(URL_DOWNLOAD_CODE)
    lc:setExitURL(URL_SERVERS)
    if code == nil then
        lc:addWebWindow(PAGE_X, PAGE_Y, PAGE_W, PAGE_H, URL_ENTRY, 2, true)
        lc:checkMC(URL_CLIENT, URL_CLIENT_MD5)
    else
        lc:addWebWindow(PAGE_X, PAGE_Y, PAGE_W, PAGE_H, URL_DOWNLOAD_CODE .. code, 2, true)
    end
end

lc:setupPlugin(URL_PLUGIN_SETUP)

if sw <= 0 or sh <= 0 then
    lc.width = 700
    lc.height = 550
else
    local size = MAIN_SIZES[sw * sh] or { 1000, 700 }
    lc.width = size[1]
    lc.height = size[2]
end
