// Controls, tray icon, global hot key, message boxes and the virtual-key table (headless).
#include "HeadlessFixture.h"

#include "Platform/Gui/Controls.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/Gui/VirtualKeys.h"

#include <gdk/gdkkeysyms.h>

namespace Yalmo::Test {
namespace {

using DesktopTest = HeadlessGuiTest;

TEST_F(DesktopTest, ControlsKeepTheirStateAndNotifyTheirParent) {
    const WindowId frame = MakeWindow(Rect::FromSize(0, 0, 300, 200), WS_POPUP | WS_VISIBLE);
    const WindowId check = Controls::CreateCheckBox(frame, 5, Rect::FromSize(10, 10, 20, 20), u"YALMOCHECKBOX", true);
    const WindowId combo = Controls::CreateComboBox(frame, 6, Rect::FromSize(10, 40, 100, 20), u"Sans", 12);
    // This is 0x0670 with bit 16 set as well: 0x06 in the high byte is HOTKEYF_CONTROL |
    // HOTKEYF_ALT (2 | 4) and 0x70 is VK_F1. The extra bit must be gone when the value is read
    // back.
    const WindowId hotKey = Controls::CreateHotKeyBox(frame, 7, Rect::FromSize(10, 70, 100, 20), u"Sans", 12, 0x10670);
    ASSERT_NE(check, 0u);
    EXPECT_EQ(Gui::GetParent(check), frame);
    EXPECT_TRUE(Controls::IsChecked(check));
    Controls::SetChecked(check, false);
    EXPECT_FALSE(Controls::IsChecked(check));

    EXPECT_EQ(Controls::Selection(combo), -1);
    EXPECT_EQ(Controls::AddItem(combo, u"一区"), 0);
    EXPECT_EQ(Controls::AddItem(combo, u"二区"), 1);
    EXPECT_TRUE(Controls::Select(combo, 1));
    // With two items the valid indexes are 0 and 1, so 2 is refused, and the refusal must leave
    // the earlier selection of 1 in place.
    EXPECT_FALSE(Controls::Select(combo, 2));
    EXPECT_EQ(Controls::Selection(combo), 1);
    Controls::ResetItems(combo);
    EXPECT_EQ(Controls::ItemCount(combo), 0);
    EXPECT_EQ(Controls::Selection(combo), -1);

    // Only the low 16 bits of a hot-key value are kept.
    EXPECT_EQ(Controls::GetHotKey(hotKey), 0x0670u);
    // Operations of one control kind do nothing on another.
    EXPECT_EQ(Controls::GetHotKey(check), 0u);
    EXPECT_EQ(Controls::AddItem(check, u"x"), -1);

    mReceived.clear();
    // ResetItems emptied the list, so index 0 needs an item before it can be picked. As mReceived
    // is already cleared, the exact list compared below also proves that adding an item sends no
    // WM_COMMAND.
    Controls::AddItem(combo, u"三区");
    ASSERT_TRUE(mBackend->ClickCheckBox(check));
    ASSERT_TRUE(mBackend->SelectComboItem(combo, 0));
    ASSERT_TRUE(mBackend->TypeHotKey(hotKey, (HOTKEYF_CONTROL << 8) | 'B'));
    // Posted before StagePump runs so that the pump ends by itself; whatever the actions above
    // left waiting must still be delivered first.
    Gui::PostQuit();
    StagePump(frame, nullptr, false);
    std::vector<std::pair<WParam, LParam>> commands;
    for (const Received& r : mReceived) {
        if (r.mMessage == WM_COMMAND) commands.emplace_back(r.mWParam, r.mLParam);
    }
    // The low word of wParam is the control id and the high word the notification code: BN_CLICKED
    // is 0, giving plain 5, while CBN_SELCHANGE is 1, giving 0x10006. Order counts too.
    EXPECT_EQ(commands, (std::vector<std::pair<WParam, LParam>>{{5 | (BN_CLICKED << 16), static_cast<LParam>(check)},
                                                                {6 | (CBN_SELCHANGE << 16), static_cast<LParam>(combo)},
                                                                {7 | (EN_CHANGE << 16), static_cast<LParam>(hotKey)}}));
    EXPECT_TRUE(Controls::IsChecked(check));
    EXPECT_EQ(Controls::GetHotKey(hotKey), (HOTKEYF_CONTROL << 8) | 'B');
}

TEST_F(DesktopTest, MenuBarItemsSendTheirCommand) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 300, 200), WS_POPUP | WS_VISIBLE);
    Array<MenuItem> items;
    items.Append({1001, String(u"刷新"), false, nullptr});
    items.Append({42, String(u"Help"), true, nullptr});
    ASSERT_TRUE(Controls::SetMenuBar(window, items));
    ASSERT_NE(mBackend->MenuBar(window), nullptr);
    EXPECT_EQ(mBackend->MenuBar(window)->Length(), 2);
    EXPECT_FALSE(mBackend->ClickMenuItem(window, 7));
    mReceived.clear();
    ASSERT_TRUE(mBackend->ClickMenuItem(window, 42));
    Gui::PostQuit();
    StagePump(window, nullptr, false);
    ASSERT_EQ(MessagesOf(window, {WM_COMMAND}).size(), 1u);
    // The high word is 0 for a menu command, so wParam is the bare item id. Using back() also
    // requires WM_COMMAND to be the last message recorded.
    EXPECT_EQ(mReceived.back().mWParam, 42u);
}

TEST_F(DesktopTest, TrayIconClicksArriveAsTheTrayMessage) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP);
    EXPECT_FALSE(mBackend->ClickTrayIcon(window, WM_LBUTTONDOWN));
    const String longTip(std::u16string(200, u'长'));
    ASSERT_TRUE(Desktop::TrayAdd(window, longTip, nullptr));
    // The tip of 200 UTF-16 units is cut to 127, which is what the 128-unit szTip field of Win32
    // holds beside its terminator.
    EXPECT_EQ(mBackend->TrayTip(window).Length(), 127);
    mReceived.clear();
    ASSERT_TRUE(mBackend->ClickTrayIcon(window, WM_LBUTTONDOWN));
    Gui::PostQuit();
    StagePump(window, nullptr, false);
    ASSERT_EQ(MessagesOf(window, {1090}).size(), 1u);
    // The mouse message travels in lParam and wParam is 0, so a handler tells clicks apart by
    // lParam.
    EXPECT_EQ(mReceived.back().mWParam, 0u);
    EXPECT_EQ(mReceived.back().mLParam, static_cast<LParam>(WM_LBUTTONDOWN));
    EXPECT_TRUE(Desktop::TrayRemove(window));
    EXPECT_FALSE(mBackend->HasTrayIcon(window));
}

TEST_F(DesktopTest, HotKeyRegistrationFromHotKeyBoxValues) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP);
    // Ctrl+Alt+F1 as a hot-key box value.
    ASSERT_TRUE(Desktop::SetHotKey(window, 0x0670));
    EXPECT_TRUE(mBackend->IsHotKeyRegistered(window, 0));
    // Modifiers must match exactly: F1 with Ctrl alone does not trigger Ctrl+Alt+F1.
    EXPECT_FALSE(mBackend->PressHotKey(MOD_CONTROL, VK_F1));
    mReceived.clear();
    ASSERT_TRUE(mBackend->PressHotKey(MOD_CONTROL | MOD_ALT, VK_F1));
    Gui::PostQuit();
    StagePump(window, nullptr, false);
    ASSERT_EQ(MessagesOf(window, {WM_HOTKEY}).size(), 1u);
    EXPECT_EQ(mReceived.back().mWParam, 0u);
    // HOTKEYF_ and MOD_ bits differ: Alt is 4 in the box value but 1 here. The modifiers 2 | 1
    // fill the low word and VK_F1 (0x70) the high word, giving 0x00700003.
    EXPECT_EQ(mReceived.back().mLParam, MakeLParam(MOD_CONTROL | MOD_ALT, VK_F1));

    // Setting another key replaces the first; 0 only releases.
    ASSERT_TRUE(Desktop::SetHotKey(window, (HOTKEYF_SHIFT << 8) | 'B'));
    EXPECT_FALSE(mBackend->PressHotKey(MOD_CONTROL | MOD_ALT, VK_F1));
    // False here means that no key is registered afterwards, not that the release failed, as the
    // next check shows.
    EXPECT_FALSE(Desktop::SetHotKey(window, 0));
    EXPECT_FALSE(mBackend->IsHotKeyRegistered(window, 0));

    // A key held elsewhere is refused without harm; the extended-key flag is dropped.
    mBackend->RefuseHotKey(MOD_ALT, 'Q');
    // The value is 0x0C51: Alt (4) plus the extended flag (8) in the high byte and Q (0x51) in the
    // low one. It can only meet the refusal set for plain MOD_ALT if the flag is dropped.
    EXPECT_FALSE(Desktop::SetHotKey(window, ((HOTKEYF_ALT | HOTKEYF_EXT) << 8) | 'Q'));
    EXPECT_TRUE(Desktop::SetHotKey(window, ((HOTKEYF_ALT | HOTKEYF_EXT) << 8) | 'W'));
    EXPECT_TRUE(mBackend->PressHotKey(MOD_ALT, 'W'));
}

TEST_F(DesktopTest, MessageBoxesAnswerFromTheScriptAndKeepServingMessages) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP | WS_VISIBLE);
    // Answers are used up in the order they were pushed, one for each box, so the first call gets
    // IDYES and the second IDNO.
    mBackend->PushMessageBoxAnswer(IDYES);
    mBackend->PushMessageBoxAnswer(IDNO);
    EXPECT_EQ(Desktop::MessageBox(window, u"继续？", u"标题", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(Desktop::MessageBox(0, u"b", u"", MB_YESNO), IDNO);
    // Nothing scripted: the box could not be shown.
    EXPECT_EQ(Desktop::MessageBox(window, u"c", u"", MB_OK), 0);
    // The third call is recorded although it had no answer, hence three entries.
    ASSERT_EQ(mBackend->MessageBoxCalls().size(), 3u);
    EXPECT_EQ(mBackend->MessageBoxCalls()[0].mOwner, window);
    EXPECT_EQ(mBackend->MessageBoxCalls()[0].mText.View(), u"继续？");
    EXPECT_EQ(mBackend->MessageBoxCalls()[0].mType, MB_YESNO | MB_ICONQUESTION);
    // An owner that does not exist is dropped.
    mBackend->PushMessageBoxAnswer(IDOK);
    Desktop::MessageBox(9999, u"d", u"", MB_OK);
    EXPECT_EQ(mBackend->MessageBoxCalls().back().mOwner, 0u);
}

TEST(VirtualKeysTest, KeysymsMapBothWaysAndHotKeysReadAsText) {
    struct Case {
        unsigned mKeysym;
        _dword mKey;
    };
    // Each row must hold in both directions, so a letter is listed with the lower-case keysym that
    // ToKeysym returns. F12 is VK_F1 + 11, or 0x7B, because the function keys are numbered in
    // sequence.
    const Case cases[] = {{GDK_KEY_a, 'A'},
                          {GDK_KEY_z, 'Z'},
                          {GDK_KEY_5, '5'},
                          {GDK_KEY_F1, VK_F1},
                          {GDK_KEY_F12, VK_F1 + 11},
                          {GDK_KEY_KP_3, VK_NUMPAD0 + 3},
                          {GDK_KEY_Return, VK_RETURN},
                          {GDK_KEY_Escape, VK_ESCAPE},
                          {GDK_KEY_space, VK_SPACE},
                          {GDK_KEY_Left, VK_LEFT},
                          {GDK_KEY_Delete, VK_DELETE},
                          {GDK_KEY_BackSpace, VK_BACK},
                          {GDK_KEY_Tab, VK_TAB},
                          {GDK_KEY_Control_L, VK_CONTROL},
                          {GDK_KEY_semicolon, VK_OEM_1},
                          {GDK_KEY_slash, VK_OEM_2}};
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeys::FromKeysym(c.mKeysym), c.mKey) << c.mKeysym;
        EXPECT_EQ(VirtualKeys::ToKeysym(c.mKey), c.mKeysym) << c.mKey;
    }
    EXPECT_EQ(VirtualKeys::FromKeysym(GDK_KEY_B), static_cast<_dword>('B'));
    // Checked one way only: X sends ISO_Left_Tab for Shift+Tab, but VK_TAB maps back to
    // GDK_KEY_Tab.
    EXPECT_EQ(VirtualKeys::FromKeysym(GDK_KEY_ISO_Left_Tab), VK_TAB);
    EXPECT_EQ(VirtualKeys::FromKeysym(0x12345678), 0u);
    EXPECT_EQ(VirtualKeys::ToKeysym(0xFF), 0u);

    EXPECT_EQ(VirtualKeys::HotKeyText(0x0670).View(), u"Ctrl + Alt + F1");
    EXPECT_EQ(VirtualKeys::HotKeyText(((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | 'B').View(), u"Ctrl + Alt + B");
    EXPECT_EQ(VirtualKeys::HotKeyText((HOTKEYF_SHIFT << 8) | (VK_F1 + 11)).View(), u"Shift + F12");
    // 512 is 0x0200, HOTKEYF_CONTROL with key code 0, so the text is the modifier alone with no
    // trailing plus sign.
    EXPECT_EQ(VirtualKeys::HotKeyText(512).View(), u"Ctrl");
    EXPECT_EQ(VirtualKeys::HotKeyText(0).View(), u"None");
    // Takes the flags already shifted down from the high byte. Shift goes from 1 to 4, Alt from 4
    // to 1, Ctrl stays 2 and the extended flag (8) has no counterpart, so 0x0F becomes 7.
    EXPECT_EQ(VirtualKeys::ModifiersFromHotKeyFlags(HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT | HOTKEYF_EXT),
              MOD_SHIFT | MOD_CONTROL | MOD_ALT);
}

} // namespace
} // namespace Yalmo::Test
