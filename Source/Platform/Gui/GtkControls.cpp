// The backend's controls (check box, combo box, hot-key box) and the menu bar.
#include "Platform/Gui/GtkBackend.h"

#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/VirtualKeys.h"

namespace Yalmo {

using namespace GtkNative;

namespace {

// Set while the program itself changes a control, so that only user changes notify.
bool sQuiet = false;

// Posts the change to the control's parent with the id in the low word and the code in the high
// word: id 5 with code 1 gives 0x00010005. The id is the one stored on the widget as object data.
void NotifyParent(WindowId control, _dword code) {
    if (sQuiet) return;
    GtkBackend* self = Self();
    if (self == nullptr) return;
    const WindowId parent = Gui::GetParent(control);
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self->ClientWidget(control)), "yalmo-control-id"));
    Gui::PostMessage(parent, WM_COMMAND, (static_cast<WParam>(id) & 0xFFFF) | (static_cast<WParam>(code) << 16),
                     static_cast<LParam>(control));
}

void OnToggled(GtkToggleButton*, gpointer data) {
    NotifyParent(FromPointer(data), BN_CLICKED);
}
void OnComboChanged(GtkComboBox*, gpointer data) {
    NotifyParent(FromPointer(data), CBN_SELCHANGE);
}

// Turns a key press into a hot-key value, shows it and tells the parent. TRUE stops the entry from
// handling the key itself; FALSE lets GTK go on with it.
gboolean OnHotKeyBoxKey(GtkWidget* entry, GdkEventKey* event, gpointer data) {
    const WindowId control = FromPointer(data);
    GtkBackend* self = Self();
    if (self == nullptr) return FALSE;
    // Tab still moves the focus.
    if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab) return FALSE;
    _dword flags = 0;
    // The event's state holds the modifiers that were down before this press. Pressing Ctrl alone
    // thus gives no flag yet, and Ctrl followed by Shift gives just the Ctrl flag.
    if (event->state & GDK_SHIFT_MASK) flags |= HOTKEYF_SHIFT;
    if (event->state & GDK_CONTROL_MASK) flags |= HOTKEYF_CONTROL;
    if (event->state & GDK_MOD1_MASK) flags |= HOTKEYF_ALT;
    _dword key = VirtualKeys::FromKeysym(event->keyval);
    // A modifier is no key of its own, so the low byte stays 0 until another key is pressed with
    // it.
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) key = 0;
    // Backspace or Delete alone clears the box.
    if (flags == 0 && (key == VK_BACK || key == VK_DELETE)) key = 0;
    // Ctrl + Alt + B gives flags 2 | 4 = 6 and key 0x42, so the value is 0x0642.
    const _dword value = (flags << 8) | key;
    // Stored before the parent is notified, so a handler that calls GetHotKey reads the new value.
    // Setting the text raises no notification, since the entry is connected for key presses alone;
    // that is why EN_CHANGE is posted by hand below.
    self->SetHotKey(control, value);
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    NotifyParent(control, EN_CHANGE);
    return TRUE;
}

// The high word and the second parameter are 0 here, whereas a control's message carries its code
// and window there.
void OnMenuClicked(GtkButton* item, gpointer data) {
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "yalmo-menu-id"));
    Gui::PostMessage(FromPointer(data), WM_COMMAND, static_cast<WParam>(id) & 0xFFFF, 0);
}

// Controls take exactly the rectangle a skin gives them: the theme's minimum heights and
// paddings would make them overflow the boxes drawn for them.
void FitToRect(GtkWidget* widget) {
    // One provider serves every control and is kept for the life of the process.
    static GtkCssProvider* sProvider = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
                                        "entry, button, combobox button { min-height: 0; padding-top: 0;"
                                        " padding-bottom: 0; }",
                                        -1, nullptr);
        return provider;
    }();
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    // A provider added to a widget's own style context does not reach its children, which is why
    // the combo box needs the walk below.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(sProvider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A combo box draws through its inner button.
    if (GTK_IS_COMBO_BOX(widget)) {
        // forall also visits internal children, which gtk_container_foreach would skip.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer) {
                gtk_style_context_add_provider(gtk_widget_get_style_context(child), GTK_STYLE_PROVIDER(sProvider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            },
            nullptr);
    }
}
} // namespace

// Creates the widget for a control kind and connects its signal, or gives null for an unknown
// kind. The handlers receive the window id packed into the data pointer, not an object, so there
// is nothing to free with the widget. The result has a floating reference that the container it is
// put in takes over.
GtkWidget* GtkNative::NewControl(int kind, const std::string& text, WindowId control) {
    const gpointer data = ToPointer(control);
    GtkWidget* widget = nullptr;
    switch (kind) {
    case _CONTROL_CHECKBOX:
        widget = text.empty() ? gtk_check_button_new() : gtk_check_button_new_with_label(text.c_str());
        g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), data);
        break;
    case _CONTROL_COMBOBOX:
        widget = gtk_combo_box_text_new();
        g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), data);
        break;
    case _CONTROL_HOTKEY:
        widget = gtk_entry_new();
        // As narrow as its box: the theme's default width would reach past it.
        gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
        // The entry can still have the focus and receive key presses, but its text changes through
        // SetHotKey and not by typing.
        gtk_editable_set_editable(GTK_EDITABLE(widget), FALSE);
        g_signal_connect(widget, "key-press-event", G_CALLBACK(OnHotKeyBoxKey), data);
        break;
    default: return nullptr;
    }
    FitToRect(widget);
    return widget;
}

// Overrides the font of a control. An empty family or a size of 0 or less is left out of the
// description, so that part still comes from the theme.
void GtkBackend::SetControlFont(WindowId control, StringPtr family, int pixelSize) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl == _CONTROL_NONE) return;
    PangoFontDescription* font = pango_font_description_new();
    const std::string utf8 = Utf8(family);
    if (!utf8.empty()) pango_font_description_set_family(font, utf8.c_str());
    // An absolute size is in pixels rather than points, in units of 1/PANGO_SCALE: 12 pixels
    // become 12 * 1024 = 12288.
    if (pixelSize > 0) pango_font_description_set_absolute_size(font, static_cast<double>(pixelSize) * PANGO_SCALE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_font(native->mWidget, font);
    G_GNUC_END_IGNORE_DEPRECATIONS
    pango_font_description_free(font);
}

bool GtkBackend::GetCheck(WindowId control) {
    Native* native = Find(control);
    return native != nullptr && native->mControl == _CONTROL_CHECKBOX &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(native->mWidget));
}

void GtkBackend::SetCheck(WindowId control, bool checked) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_CHECKBOX) return;
    // GTK emits "toggled" inside the set_active call, so holding the flag across that one call is
    // enough to keep the parent from getting BN_CLICKED. It must be cleared again right after, or
    // later user clicks would be lost.
    sQuiet = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(native->mWidget), checked);
    sQuiet = false;
}

void GtkBackend::ComboReset(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return;
    // Removing the active item emits "changed", which would look like a choice by the user.
    sQuiet = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(native->mWidget));
    sQuiet = false;
}

int GtkBackend::ComboAdd(WindowId control, StringPtr text) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return -1;
    // Appending leaves the selection alone, so no quiet section is needed.
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(native->mWidget), Utf8(text).c_str());
    // The new item is the last one: with 3 items before the call the count is now 4 and the index
    // 3.
    return ComboCount(control) - 1;
}

int GtkBackend::ComboCount(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return 0;
    // A null parent iterator counts the top-level rows, which are the items of the list.
    return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(native->mWidget)), nullptr);
}

bool GtkBackend::ComboSelect(WindowId control, int index) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return false;
    sQuiet = true;
    // An index of -1 clears the selection. The range is not tested here; Controls::Select does
    // that before it calls.
    gtk_combo_box_set_active(GTK_COMBO_BOX(native->mWidget), index);
    sQuiet = false;
    return true;
}

int GtkBackend::ComboSelection(WindowId control) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX) return -1;
    // GTK itself gives -1 when no item is active.
    return gtk_combo_box_get_active(GTK_COMBO_BOX(native->mWidget));
}

_dword GtkBackend::GetHotKey(WindowId control) {
    Native* native = Find(control);
    return native != nullptr && native->mControl == _CONTROL_HOTKEY ? native->mHotKeyValue : 0;
}

// The number is the control's real value and the text is derived from it for display. GetHotKey
// returns the number and does not parse the text.
void GtkBackend::SetHotKey(WindowId control, _dword value) {
    Native* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_HOTKEY) return;
    native->mHotKeyValue = value & 0xFFFF;
    gtk_entry_set_text(GTK_ENTRY(native->mWidget), Utf8(VirtualKeys::HotKeyText(native->mHotKeyValue)).c_str());
}

bool GtkBackend::SetMenuBar(WindowId window, const Array<MenuItem>& items) {
    Native* native = Find(window);
    // Only a window with its own GtkWindow has a place for a menu bar; child windows and controls
    // are refused.
    if (native == nullptr || native->mTop == nullptr) return false;
    // The old bar is destroyed even when the new list is empty, which is how an empty list removes
    // it. The pointer is reset so that it does not name a dead widget.
    if (native->mMenuBar != nullptr) {
        gtk_widget_destroy(native->mMenuBar);
        native->mMenuBar = nullptr;
    }
    if (items.IsEmpty()) return true;
    // The items have no menus of their own: a row of flat buttons in the menu bar's style runs
    // each on a single click.
    native->mMenuBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(native->mMenuBar), GTK_STYLE_CLASS_MENUBAR);
    for (const MenuItem& item : items) {
        GtkWidget* entry = nullptr;
        // If the conversion gives null, the item falls back to its text.
        GdkPixbuf* bitmap = item.mImage ? PixbufOf(*item.mImage) : nullptr;
        if (bitmap != nullptr) {
            // A bitmap item: the image alone, at its own size; the theme's hover and press
            // highlights of the flat button are its states.
            entry = gtk_button_new();
            gtk_container_add(GTK_CONTAINER(entry), gtk_image_new_from_pixbuf(bitmap));
            if (!item.mText.IsEmpty()) gtk_widget_set_tooltip_text(entry, Utf8(item.mText).c_str());
            // The image widget holds its own reference, so the one from PixbufOf is given back
            // here.
            g_object_unref(bitmap);
        } else {
            // Plain text: no mnemonics, no markup.
            entry = gtk_button_new_with_label(Utf8(item.mText).c_str());
        }
        gtk_button_set_relief(GTK_BUTTON(entry), GTK_RELIEF_NONE);
        // A click on an item does not take the keyboard focus from the window's content.
        gtk_widget_set_can_focus(entry, FALSE);
        // The id travels on the button because the signal's data pointer is already used for the
        // window id.
        g_object_set_data(G_OBJECT(entry), "yalmo-menu-id", GINT_TO_POINTER(item.mId));
        g_signal_connect(entry, "clicked", G_CALLBACK(OnMenuClicked), ToPointer(window));
        // Items packed at the end fill up from the right edge inwards: with A before B in the
        // list, A is the rightmost and B stands to its left.
        if (item.mRightJustified)
            gtk_box_pack_end(GTK_BOX(native->mMenuBar), entry, FALSE, FALSE, 0);
        else
            gtk_box_pack_start(GTK_BOX(native->mMenuBar), entry, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(native->mBox), native->mMenuBar, FALSE, FALSE, 0);
    // New GTK widgets start hidden, so the bar and its buttons have to be shown explicitly.
    gtk_widget_show_all(native->mMenuBar);
    return true;
}

} // namespace Yalmo
