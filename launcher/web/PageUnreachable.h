// The state a web window shows when the page the player waits for could not be loaded: a notice
// covering the page, in the player's language, with a Retry button that loads the page again. It
// replaces a modal message box, which would stop the launcher until the player answered it.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

#include <functional>

namespace Yalmo {

class PageUnreachable {
public:
    // Covers the client area of host with the notice (a child window, destroyed with its host);
    // retry runs on a click on the button, from the pump, after the notice is gone. 0 when the
    // window cannot be made.
    static WindowId Show(WindowId host, StringPtr text, std::function<void()> retry);
    // Removes the notice (0 does nothing).
    static void Close(WindowId notice);
    // The notice's text and the button's label, as drawn; empty when the window is no notice.
    static String Text(WindowId notice);
    static String ButtonLabel();
    // Where the button sits in a notice of that client rectangle.
    static Rect ButtonRect(const Rect& client);
};

} // namespace Yalmo
