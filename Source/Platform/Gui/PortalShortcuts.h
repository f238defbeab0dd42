// Global shortcuts through the XDG desktop portal (org.freedesktop.portal.GlobalShortcuts). In a
// Wayland session an X key grab on XWayland only sees keys while an X11 window has the focus; the
// portal lets the compositor deliver the key whatever is in front. The portal is optional: without
// a session bus, a portal, or the interface, a binding reports failure and the caller keeps its
// X grab. Everything runs on the GLib main context of the thread that made the object.
#pragma once

#include "Common/Types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Yalmo {

class PortalShortcuts {
public:
    using Activated = std::function<void(int id)>;
    using Bound = std::function<void(int id, bool bound)>;

    explicit PortalShortcuts(Activated onActivated);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // Asks the portal for one shortcut in a session of its own; onBound tells, once, whether the
    // portal bound it (the user may refuse or pick another trigger in the portal's dialog). A second
    // binding of the same id replaces the first.
    void Bind(int id, const std::string& trigger, const std::string& description, Bound onBound);
    // Closes the shortcut's session; nothing more is reported for it.
    void Unbind(int id);

    // The trigger in the portal's notation ("CTRL+SHIFT+F12") from RegisterHotKey modifiers and
    // an X keysym name; empty for a key without a name.
    static std::string TriggerText(_dword modifiers, const char* keysymName);

    struct Binding;

private:
    Activated mOnActivated;
    std::map<int, std::unique_ptr<Binding>> mBindings;
    unsigned mNextToken = 0;
};

} // namespace Yalmo
