// The page side of window.external: a constant ismc and three methods whose calls reach the
// launcher as messages. Nothing else a page sends is accepted.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

namespace Yalmo {

class PageBridge {
public:
    // The name of the script message channel the page script posts to.
    static const char* ChannelName();
    // The document-start script that defines window.external in every frame.
    static const char* ExternalScript();
    // Checks a call that arrived from a page (member name and its text) and, when it is one of
    // the three members, sends its message to the top-level ancestor of the host window at once.
    // False for anything else. Texts are cut to 1024 units and lose their control characters.
    static bool Deliver(WindowId host, StringPtr member, StringPtr text);
    // Deliver on a later turn of the pump (page callbacks must not run launcher code inside the
    // browser's own signal handlers). At most 256 calls of one host wait at a time; further
    // calls are dropped (false) until the pump has caught up.
    static bool DeliverLater(WindowId host, StringPtr member, StringPtr text);
};

} // namespace Yalmo
