#include "Platform/Web/PageBridge.h"

#include "Platform/Gui/Gui.h"
#include "Platform/Web/WebPage.h"

namespace Yalmo {

namespace {

_dword MessageOf(StringPtr member) {
    if (member.View() == u"getNewMsg") return _WM_PAGE_NEW_MESSAGE;
    if (member.View() == u"getGsName") return _WM_PAGE_SERVER_NAME;
    if (member.View() == u"consoleMsg") return _WM_PAGE_LOG;
    return 0;
}

} // namespace

const char* PageBridge::ChannelName() {
    return "yalmoExternal";
}

const char* PageBridge::ExternalScript() {
    // Arguments travel as data: the page's values are never pasted into script text.
    return R"JS((() => {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.yalmoExternal;
    if (!channel) return;
    const send = (member, text) => channel.postMessage([member, text]);
    const needText = (member, args) => {
        if (args.length < 1) throw new TypeError(member + ' needs an argument');
        send(member, String(args[0]));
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
        const String copy(text);
        Gui::SendMessage(top, message, reinterpret_cast<WParam>(copy.Str()), message == _WM_PAGE_SERVER_NAME ? 1 : 0);
    }
    return true;
}

bool PageBridge::DeliverLater(WindowId host, StringPtr member, StringPtr text) {
    if (MessageOf(member) == 0) return false;
    Gui::PostTask([host, name = String(member), copy = String(text)] { Deliver(host, name, copy); });
    return true;
}

} // namespace Yalmo
