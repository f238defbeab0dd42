/*
 * Carries out window-building calls in two groups: one fills the frame windows chosen by index,
 * the other changes the main window's custom title bar and skin. Frame calls do nothing when the
 * index has no window, except NewFrameWin, which creates one. Title-bar item calls build an item
 * with MakeItem, insert it in one of the skin's lists and refresh the window. The main window
 * record has to exist first; its window need not, as RefreshMain then skips the drawing and the
 * values wait in the record.
 */
#include "windows/WindowMethods.h"

#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "script/LauncherButton.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowSkin.h"
#include "windows/SkinImage.h"

namespace Yalmo {

namespace {

// The frame window an index names, or null (index above 6 or an empty slot).
FrameWindow* Frame(LauncherState& state, _dword window) {
    // The range is tested on the unsigned value, before the cast, so a caller's -1 arrives as
    // 4294967295 and is rejected instead of becoming a negative slot.
    return window < static_cast<_dword>(_FRAME_COUNT) ? FrameWindow::At(state, static_cast<int>(window)) : nullptr;
}

// Close and minimise buttons carry no script object, unlike those of AddUserButton. The images are
// loaded only once the frame is known to exist.
void AddFrameButton(LauncherState& state, int kind, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                    StringPtr pressed, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        frame->AddButton(kind, Rect::FromSize(x, y, w, h), LoadSkinImage(normal), LoadSkinImage(hover),
                         LoadSkinImage(pressed), nullptr, false);
    }
}

} // namespace

void NewFrameWin(LauncherState& state, _dword window, StringPtr caption, int x, int y, int w, int h, _dword type) {
    // Only the range is checked here, since Frame() would also turn down the empty slot that is to
    // be filled.
    if (window >= static_cast<_dword>(_FRAME_COUNT)) return;
    FrameWindow::Create(state, static_cast<int>(window), Rect::FromSize(x, y, w, h), caption, static_cast<int>(type));
}

void Resize(LauncherState& state, int x, int y, int w, int h, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        // A negative size leaves the frame wholly unchanged, position included; a size of 0 is
        // accepted.
        if (w < 0 || h < 0) return;
        frame->mWidth = w;
        frame->mHeight = h;
        Gui::MoveWindow(frame->mWindow, Rect::FromSize(x, y, w, h), true);
        // A layered frame shows a composed image of its old size until it is composed again.
        frame->Refresh();
    }
}

void SetBackground(LauncherState& state, StringPtr image, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) frame->SetBackground(LoadSkinImage(image));
}

void SetupRegion(LauncherState& state, StringPtr region, _dword window) {
    FrameWindow* frame = Frame(state, window);
    ByteBuffer bytes;
    if (frame != nullptr && LoadSkinBytes(region, bytes)) frame->SetRegionData(bytes);
}

void AddCloseButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                    StringPtr pressed, _dword window) {
    AddFrameButton(state, _BUTTON_CLOSE, x, y, w, h, normal, hover, pressed, window);
}

void AddMinimizeButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                       StringPtr pressed, _dword window) {
    AddFrameButton(state, _BUTTON_MINIMIZE, x, y, w, h, normal, hover, pressed, window);
}

// Makes a new script object per call and gives the same pointer to the frame's button and to the
// caller, who must be ready for null when the index names no frame. Only a cursor value of exactly
// 1 sets the button's flag; 2 counts the same as 0.
YalmoLauncherButton* AddUserButton(LauncherState& state, int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                   StringPtr pressed, _dword cursor, _dword window) {
    FrameWindow* frame = Frame(state, window);
    if (frame == nullptr) return nullptr;
    auto* object = new YalmoLauncherButton();
    frame->AddButton(_BUTTON_USER, Rect::FromSize(x, y, w, h), LoadSkinImage(normal), LoadSkinImage(hover),
                     LoadSkinImage(pressed), object, cursor == 1);
    return object;
}

void AddCheckBox(LauncherState& state, _dword id, int x, int y, int w, int h, _dword window) {
    if (FrameWindow* frame = Frame(state, window))
        frame->AddCheckBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), false);
}

void AddComboBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                 _dword fontHeight, _dword color2, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        // The frame's method takes the font height before the colour, the other way round from
        // this signature. Both are integers, so a mix-up would compile; AddHotKeyBox below has the
        // same order.
        frame->AddComboBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), font, static_cast<int>(fontHeight), color,
                           color2);
    }
}

void AddHotkeyBox(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                  _dword fontHeight, _dword color2, _dword window) {
    if (FrameWindow* frame = Frame(state, window)) {
        // The box starts with the key held in the state, 0 when none is set. ToggleBossDialog
        // presets box 0 of the boss-key frame again each time it shows it.
        frame->AddHotKeyBox(static_cast<int>(id), Rect::FromSize(x, y, w, h), font, static_cast<int>(fontHeight), color,
                            color2, static_cast<_dword>(state.mBossHotkey));
    }
}

void AddLabel(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr text, StringPtr font, _dword color,
              _dword fontHeight, _dword alignment, _dword window) {
    FrameWindow* frame = Frame(state, window);
    if (frame == nullptr) return;
    // Created only after the frame test, so that the early return leaves nothing allocated.
    auto* label = new FrameLabel();
    label->mId = static_cast<int>(id);
    label->mRect = Rect::FromSize(x, y, w, h);
    label->mText = text;
    label->mFont = font;
    label->mColor = color;
    label->mFontSize = static_cast<int>(fontHeight);
    label->mAlign = static_cast<int>(alignment);
    frame->AddLabel(label);
}

void AddProgressBar(LauncherState& state, _dword id, int x, int y, int w, int h, StringPtr font, _dword color,
                    _dword fontHeight, _dword alignment, StringPtr image1, StringPtr image2, _dword window) {
    FrameWindow* frame = Frame(state, window);
    if (frame == nullptr) return;
    auto* bar = new FrameProgressBar();
    bar->mId = static_cast<int>(id);
    bar->mRect = Rect::FromSize(x, y, w, h);
    bar->mFont = font;
    bar->mColor = color;
    bar->mFontSize = static_cast<int>(fontHeight);
    bar->mAlign = static_cast<int>(alignment);
    bar->mFilled = LoadSkinImage(image1);
    bar->mEmpty = LoadSkinImage(image2);
    frame->AddProgressBar(bar);
}

// A visible main window is preferred; when it is hidden or absent the launcher frame gets the
// message, and without either the message is dropped.
void SendMsg(LauncherState& state, _dword message, int wparam, _dword lparam) {
    WindowId target = 0;
    if (state.mMainWindow != nullptr && Gui::IsVisible(state.mMainWindow->mWindow))
        target = state.mMainWindow->mWindow;
    else if (FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER))
        target = frame->mWindow;
    // Only the low 16 bits of wparam are sent: 70000 goes out as 4464 and -1 as 65535. In a
    // WM_COMMAND this keeps the high word, the notification code, at 0.
    if (target != 0)
        Gui::SendMessage(target, message, static_cast<WParam>(wparam) & 0xFFFF, static_cast<LParam>(lparam));
}

namespace {

MainWindow* Main(LauncherState& state) {
    return state.mMainWindow;
}

// Shows a change of the main window's chrome: its frame again (the bar's height may differ) and
// a repaint.
void RefreshMain(MainWindow& record) {
    if (!Gui::IsWindow(record.mWindow)) return;
    Gui::UpdateFrame(record.mWindow);
    Gui::InvalidateRect(record.mWindow);
}

// Replaces an image slot from a resource: an empty name clears it, a missing resource changes
// nothing. True when the slot changed.
bool ReplaceImage(std::unique_ptr<Image>& slot, StringPtr name) {
    if (name.IsEmpty()) {
        slot.reset();
        return true;
    }
    auto image = LoadSkinImage(name);
    if (!image) return false;
    slot = std::move(image);
    return true;
}

// Brace initialisers fill this by position, so a reordering of the members must be carried into
// each caller; neighbouring texts would swap without a compile error.
struct ItemSpec {
    int mId;
    int mOrder;
    StringPtr mNormal, mHover, mPressed;
    _byte mModeMask;
    StringPtr mCommandText;
    StringPtr mLabel;
    int mBlinkMode;
    StringPtr mBlur, mBlurHover;
};

TitleBarItem* MakeItem(const ItemSpec& spec) {
    auto* item = new TitleBarItem();
    item->mId = spec.mId;
    // The order is cut to 16 unsigned bits: -1 becomes 65535 and sorts last, not first. Ascending
    // order runs left to right in the left list and from the right edge inwards in the other two.
    item->mOrder = static_cast<_word>(spec.mOrder);
    item->mImages[0] = LoadSkinImage(spec.mNormal);
    item->mImages[1] = LoadSkinImage(spec.mHover);
    item->mImages[2] = LoadSkinImage(spec.mPressed);
    item->mModeMask = spec.mModeMask;
    item->mCommandText = spec.mCommandText;
    item->mLabel = spec.mLabel;
    item->mBlinkMode = spec.mBlinkMode;
    item->mBlur = LoadSkinImage(spec.mBlur);
    item->mBlurHover = LoadSkinImage(spec.mBlurHover);
    return item;
}

// Besides the drawn button, a system button gets an entry in mPendingMenus, which AddMenuItem does
// not make. Without a main window record neither is added.
void AddSystemButton(LauncherState& state, int id, _byte mask, int order, StringPtr normal, StringPtr hover,
                     StringPtr pressed, StringPtr extra) {
    MainWindow* record = Main(state);
    if (record == nullptr) return;
    state.mPendingMenus.Append(PendingMenu{id, String(), String(), -1, true, true});
    SkinOf(*record).mSystemButtons.Insert(MakeItem({id, order, normal, hover, pressed, mask, extra, u"", 0, u"", u""}));
    RefreshMain(*record);
}

// A true group puts the item on the right, false on the left. DrawFlashPhase searches the right
// list only, so an item has to be added with group true to be able to flash.
void AddMenuItem(LauncherState& state, bool group, const ItemSpec& spec) {
    MainWindow* record = Main(state);
    if (record == nullptr) return;
    MainWindowSkin& skin = SkinOf(*record);
    (group ? skin.mRightItems : skin.mLeftItems).Insert(MakeItem(spec));
    RefreshMain(*record);
}

} // namespace

void SetMinSize(LauncherState& state, int w, int h) {
    MainWindow* record = Main(state);
    if (record == nullptr) return;
    record->mMinWidth = w;
    record->mMinHeight = h;
    // The limits are kept even before the window exists; an existing one gets a frame update but
    // no repaint, as nothing drawn has changed.
    if (Gui::IsWindow(record->mWindow)) Gui::UpdateFrame(record->mWindow);
}

void SetBackgroundLogo(LauncherState& state, StringPtr image) {
    MainWindow* record = Main(state);
    if (record != nullptr && ReplaceImage(SkinOf(*record).mLogo, image)) RefreshMain(*record);
}

void SetCustomTitleBarBackground(LauncherState& state, StringPtr left, StringPtr middle, StringPtr right) {
    MainWindow* record = Main(state);
    if (record == nullptr) return;
    auto leftImage = LoadSkinImage(left), middleImage = LoadSkinImage(middle), rightImage = LoadSkinImage(right);
    // All three pieces are loaded before a slot is touched, so one missing image keeps the whole
    // old background instead of mixing two sets.
    if (!leftImage || !middleImage || !rightImage) return;
    MainWindowSkin& skin = SkinOf(*record);
    skin.mTitleLeft = std::move(leftImage);
    skin.mTitleMiddle = std::move(middleImage);
    skin.mTitleRight = std::move(rightImage);
    RefreshMain(*record);
}

void SetCustomTitleBarIcon(LauncherState& state, StringPtr image) {
    MainWindow* record = Main(state);
    if (record != nullptr && ReplaceImage(SkinOf(*record).mIcon, image)) RefreshMain(*record);
}

void SetCustomMenuBarMargins(LauncherState& state, int top, int left, int right, int gap) {
    MainWindow* record = Main(state);
    if (record == nullptr) return;
    record->mMenuTop = top;
    record->mMenuLeft = left;
    record->mMenuRight = right;
    record->mMenuGap = gap;
    RefreshMain(*record);
}

void AddCustomCloseButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                          StringPtr extra) {
    AddSystemButton(state, _CMD_LEAVE, _MASK_ALWAYS, order, normal, hover, pressed, extra);
}

void AddCustomMaxButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                        StringPtr extra) {
    // Mask 254 lacks the maximised bit: 254 & 1 is 0 and 254 & 2 is 2, so the button shows only in
    // a normal window. The restore button's 253 is the mirror image, with 253 & 1 being 1 and 253
    // & 2 being 0, so the two can share an order and take turns in one spot.
    AddSystemButton(state, _CMD_MAXIMIZE, _MASK_NOT_MAXIMIZED, order, normal, hover, pressed, extra);
}

void AddCustomRestoreButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                            StringPtr extra) {
    AddSystemButton(state, _CMD_RESTORE, _MASK_ONLY_MAXIMIZED, order, normal, hover, pressed, extra);
}

void AddCustomMinButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                        StringPtr extra) {
    AddSystemButton(state, _CMD_MINIMIZE, _MASK_ALWAYS, order, normal, hover, pressed, extra);
}

void AddCustomTrayButton(LauncherState& state, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                         StringPtr extra) {
    AddSystemButton(state, _CMD_TRAY, _MASK_ALWAYS, order, normal, hover, pressed, extra);
}

// The caller picks this item's id, while the other menu methods use fixed command ids. The address
// travels in the item's command text.
void AddCustomURLMenu(LauncherState& state, bool group, int order, _dword id, StringPtr address, StringPtr normal,
                      StringPtr hover, StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage) {
    AddMenuItem(state, group,
                {static_cast<int>(id), order, normal, hover, pressed, _MASK_ALWAYS, address, label,
                 static_cast<int>(blinkMode), blinkImage, u""});
}

void AddCustomGameMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, _dword blinkMode) {
    AddMenuItem(state, group,
                {_CMD_MAINPAGE, order, normal, hover, pressed, _MASK_ALWAYS, u"", label, static_cast<int>(blinkMode),
                 u"", u""});
}

void AddCustomRefreshMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                          StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage) {
    AddMenuItem(state, group,
                {_CMD_REFRESH, order, normal, hover, pressed, _MASK_ALWAYS, u"", label, static_cast<int>(blinkMode),
                 blinkImage, u""});
}

void AddCustomCleanMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                        StringPtr pressed, StringPtr label) {
    AddMenuItem(state, group, {_CMD_CLEANCACHE, order, normal, hover, pressed, _MASK_ALWAYS, u"", label, 0, u"", u""});
}

void AddCustomBossMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, _dword blinkMode, StringPtr blinkImage) {
    AddMenuItem(state, group,
                {_CMD_BOSSKEY, order, normal, hover, pressed, _MASK_ALWAYS, u"", label, static_cast<int>(blinkMode),
                 blinkImage, u""});
}

void AddCustomUserMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                       StringPtr pressed, StringPtr label, StringPtr userText1, StringPtr userText2, _dword blinkMode,
                       StringPtr blinkImage) {
    // Stored before AddMenuItem looks for the main window record, so the texts are kept even when
    // no item is added.
    state.mUserMenuTexts[0] = userText1;
    state.mUserMenuTexts[1] = userText2;
    // Mask 0 hides the item in both window modes; ShowServerInfo reveals it when the user label is
    // not empty and puts that label in place of this one.
    AddMenuItem(
        state, group,
        {_CMD_USERMENU, order, normal, hover, pressed, 0, u"", label, static_cast<int>(blinkMode), blinkImage, u""});
}

void AddCustomDropDownMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover,
                           StringPtr pressed, StringPtr item1, StringPtr item2, StringPtr item3) {
    state.mDropDownItems[0] = item1;
    state.mDropDownItems[1] = item2;
    state.mDropDownItems[2] = item3;
    // Starts hidden and without a label: ShowServerInfo supplies the current server's name and
    // reveals the item when the list holds another server.
    AddMenuItem(state, group, {_CMD_DROPDOWN, order, normal, hover, pressed, 0, u"", u"", 0, u"", u""});
}

void AddCustomIMMenu(LauncherState& state, bool group, int order, StringPtr normal, StringPtr hover, StringPtr pressed,
                     StringPtr label, StringPtr imText1, StringPtr imText2, _dword blinkMode, StringPtr blinkImage,
                     StringPtr blinkImage2) {
    state.mIMMenuTexts[0] = imText1;
    state.mIMMenuTexts[1] = imText2;
    // Hidden at first; a server-name message or a gs flag of "1" reveals it. Of the items built
    // here, only this one gets a second blur image, kept in mBlurHover.
    AddMenuItem(
        state, group,
        {_CMD_IM, order, normal, hover, pressed, 0, u"", label, static_cast<int>(blinkMode), blinkImage, blinkImage2});
}

} // namespace Yalmo
