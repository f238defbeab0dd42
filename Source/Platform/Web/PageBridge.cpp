/*
 * Carries calls from a page's window.external to the launcher as window messages. The injected
 * script posts a member name and a text; DeliverLater cleans and queues them, and Deliver later
 * maps the name to a message and sends it to the outermost parent of the host window. Pending
 * counts the queued calls of each host and has no lock, so DeliverLater and the posted tasks must
 * run on the same thread.
 */
#include "Platform/Web/PageBridge.h"

#include "Platform/Gui/Gui.h"
#include "Platform/Web/PageData.h"
#include "Platform/Web/WebPage.h"

#include <map>

namespace Yalmo {

namespace {

// The comparison is exact, case included. Zero means an unknown member, which both delivery
// methods refuse.
_dword MessageOf(StringPtr member) {
    if (member.View() == u"getNewMsg") return _WM_PAGE_NEW_MESSAGE;
    if (member.View() == u"getGsName") return _WM_PAGE_SERVER_NAME;
    if (member.View() == u"consoleMsg") return _WM_PAGE_LOG;
    return 0;
}

// Calls of a page that are waiting for the pump, per host window. A page that calls faster than
// the launcher handles them loses the surplus instead of growing the queue without end.
constexpr int kMaxPending = 256;

std::map<WindowId, int>& Pending() {
    static std::map<WindowId, int> sPending;
    return sPending;
}

} // namespace

const char* PageBridge::ChannelName() {
    return "yalmoExternal";
}

// The channel name is spelled out inside the script and must equal ChannelName; otherwise the
// script finds no channel and returns without defining window.external. The object is frozen and
// its property can not be redefined, so page scripts can not swap the methods.
const char* PageBridge::ExternalScript() {
    // Arguments travel as data: the page's values are never pasted into script text.
    return R"JS((() => {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.yalmoExternal;
    if (!channel) return;
    const post = channel.postMessage.bind(channel);
    const send = (member, text) => post([member, text]);
    // What reaches the launcher is short plain text: at most 1024 units, no control characters.
    const clean = (value) => String(value).slice(0, 1024).replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
    const needText = (member, args) => {
        if (args.length < 1) throw new TypeError(member + ' needs an argument');
        send(member, clean(args[0]));
    };
    const external = Object.freeze({
        ismc: true,
        getNewMsg() { send('getNewMsg', ''); },
        getGsName() { needText('getGsName', arguments); },
        consoleMsg() { needText('consoleMsg', arguments); },
    });
    Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false, enumerable: true });
})();)JS";
}

bool PageBridge::Deliver(WindowId host, StringPtr member, StringPtr text) {
    const _dword message = MessageOf(member);
    if (message == 0 || !Gui::IsWindow(host)) return false;
    WindowId top = host;
    for (WindowId up = Gui::GetParent(top); up != 0; up = Gui::GetParent(up)) top = up;
    if (message == _WM_PAGE_NEW_MESSAGE) {
        Gui::SendMessage(top, message, 0, 0);
    } else {
        const String copy = PageData::BridgeText(text);
        // The receiver gets a pointer into copy, which ends with this block; a handler that needs
        // the text later has to make its own copy.
        Gui::SendMessage(top, message, reinterpret_cast<WParam>(copy.Str()), message == _WM_PAGE_SERVER_NAME ? 1 : 0);
    }
    return true;
}

bool PageBridge::DeliverLater(WindowId host, StringPtr member, StringPtr text) {
    if (MessageOf(member) == 0) return false;
    int& pending = Pending()[host];
    if (pending >= kMaxPending) return false;
    ++pending;
    // The text is cleaned before it is queued, so the 256 waiting calls of a host hold at most 256
    // * 1024 = 262144 units of text.
    Gui::PostTask([host, name = String(member), copy = PageData::BridgeText(text)] {
        const auto it = Pending().find(host);
        // The slot is given back before Deliver runs, so it is free even if the window has gone by
        // then. Erasing the counter at zero keeps closed windows from piling up in the map.
        if (it != Pending().end() && --it->second <= 0) Pending().erase(it);
        Deliver(host, name, copy);
    });
    return true;
}

} // namespace Yalmo
