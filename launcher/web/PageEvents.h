// What the pages' navigation tells the launcher. A page that reaches one of the quiet addresses
// is the game page: the game stage is then awaited and its parameters read. Other pages show once
// loaded. The handlers decide; ending a stage is left to the caller.
#pragma once

namespace Yalmo {

class LauncherState;
class WebWindow;

// What one completed navigation means for the road; the caller moves the stage.
struct NavigateOutcome {
    // A game page was reached at a new address.
    bool mGamePageReached = false;
    // The frame stage must hand over: frame mode with the main window hidden, and the game page
    // (at no frame address) found for the first time; it is then the run state's game page.
    bool mHandOver = false;
};

class PageEvents {
public:
    // A navigation of page completed. Re-places frame 0's following page, shows a page that is
    // not the game page (unless one was found), and says what the navigation means.
    static NavigateOutcome NavigateComplete(LauncherState& state, WebWindow& page);
    // A navigation is about to begin: every page but the game page hides until it has loaded.
    static void BeforeNavigate(LauncherState& state, WebWindow& page);
    // A document finished loading: the main window stops painting its background logo.
    static void DocumentComplete(LauncherState& state);
};

} // namespace Yalmo
