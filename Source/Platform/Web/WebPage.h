// Web pages shown in windows: the page interface, the messages a page sends its host, and the
// web host that makes pages through the factory the program starts it with (WebKitGTK views in
// the program, page doubles in tests).
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Messages.h"

#include <functional>
#include <memory>

namespace Yalmo {

// Page events, sent (without parameters) to the window that holds the page.
inline constexpr _dword _WM_PAGE_BEFORE_NAVIGATE = WM_USER + 250;   // 1274: a main-frame navigation starts
inline constexpr _dword _WM_PAGE_NAVIGATE_COMPLETE = WM_USER + 252; // 1276: the address is committed
inline constexpr _dword _WM_PAGE_DOCUMENT_COMPLETE = WM_USER + 259; // 1283: the document loaded without error
inline constexpr _dword _WM_PAGE_NAVIGATE_ERROR = WM_USER + 271;    // 1295: failed, or HTTP status >= 400
inline constexpr _dword _WM_PAGE_SCRIPT_START = WM_USER + 290;      // 1314: the new document starts running

// Messages of the window.external bridge, sent to the top-level ancestor of the page's window.
// Texts are const char16_t* in the first parameter, valid only during the send.
inline constexpr _dword _WM_PAGE_NEW_MESSAGE = WM_USER + 200; // 1224 (0, 0)
inline constexpr _dword _WM_PAGE_SERVER_NAME = WM_USER + 201; // 1225 (name, 1)
inline constexpr _dword _WM_PAGE_LOG = WM_USER + 202;         // 1226 (text, 0)

struct ParamPair {
    String mName;
    String mValue;
};
using ParamList = Array<ParamPair>;

class IWebPage {
public:
    virtual ~IWebPage() = default;

    // The window the page fills and sends its events to.
    virtual WindowId Host() const = 0;
    virtual bool Navigate(StringPtr address) = 0;
    // The address of the committed document (at most 1024 characters); empty before the first.
    virtual String Location() const = 0;
    virtual bool IsDocumentComplete() const = 0;
    virtual void Reload() = 0;
    virtual void Stop() = 0;
    // The page's place in its host's client area.
    virtual void SetBounds(const Rect& rect) = 0;
    virtual void Focus() = 0;
    // Another window (the game) covers the whole page: nobody sees it, so it need not draw or
    // animate. Its document, scripts and bridge keep running.
    virtual void SetCovered(bool covered) = 0;
    // A key-down that reached the page's host window instead of the page (the keyboard focus is
    // on the host): the page takes the focus and sees the key. False when the page already has
    // the focus and so received the key itself.
    virtual bool TakeKey(const Message& key) = 0;
    // Takes a permission away for good: 's' scroll bars, 'a' plug-in content, 'm' the page's own
    // message boxes, 'c' the context menu. Other letters do nothing.
    virtual void ClearPermission(char16_t letter) = 0;
    // The name/value pairs of the elements with the tag (top document and same-origin frames),
    // from the latest harvest of the current document; empty until one has completed. Each call
    // starts a new harvest unless one is running; results of an older navigation are dropped.
    virtual ParamList ReadParams(StringPtr tag) = 0;
    // The current load failed because its server's certificate was refused (no trusted
    // authority, wrong dates or host name, not the publisher's pinned key): the page showed
    // nothing of it, its bridge calls are dropped and it delivers no game parameters.
    virtual bool IsCertificateRefused() const = 0;
    // The cookies the browser would send to the address's host ("a=1; b=2"), HttpOnly ones
    // included; delivered later on the GUI thread, "" when there are none.
    virtual void RequestCookies(StringPtr address, std::function<void(const String&)> done) = 0;
};

// Makes the pages of one browser engine and owns what they share (its context, its data).
class IPageFactory {
public:
    virtual ~IPageFactory() = default;
    // A page filling the host window's client area; null when the host can not hold one.
    virtual std::unique_ptr<IWebPage> CreatePage(WindowId host) = 0;
    // Starts the engine's work for the first page ahead of it; ReleaseSpare ends what Prewarm
    // started unless a page took it over.
    virtual void Prewarm() {}
    virtual void ReleaseSpare() {}
};

class WebHost {
public:
    // Pages come from the factory until Stop; false when already started or without a factory.
    static bool Start(std::unique_ptr<IPageFactory> factory);
    static void Stop();
    // Starts the web process now, so that the first page finds it running.
    static void Prewarm();
    // A run that shows no page keeps no web process.
    static void ReleaseSpare();
    // A page filling the host window's client area; null before Start and for unknown windows.
    static std::unique_ptr<IWebPage> CreatePage(WindowId host);
    // Where a page's request for a new window goes: an http or https address that the user asked
    // for (a click, not a script on its own) opens in the system browser; nothing else opens.
    // Tests replace the opener (null: the desktop's default handler again).
    static void SetExternalOpener(std::function<void(StringPtr address)> opener);
    static void OpenExternal(StringPtr address, bool userGesture);
};

} // namespace Yalmo
