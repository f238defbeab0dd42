/*
 * Keeps one page factory and one link opener for the whole process and forwards page requests to
 * the factory, so between Stop and the next Start those requests do nothing or return null.
 */
#include "Platform/Web/WebPage.h"

#include "Common/StringEncoding.h"
#include "Platform/Gui/Gui.h"
#include "Platform/WebAddress.h"

#include <gio/gio.h>

namespace Yalmo {

namespace {

std::function<void(StringPtr)> sOpener;
std::unique_ptr<IPageFactory> sFactory;

} // namespace

void WebHost::SetExternalOpener(std::function<void(StringPtr address)> opener) {
    sOpener = std::move(opener);
}

void WebHost::OpenExternal(StringPtr address, bool userGesture) {
    if (!userGesture || !IsWebAddress(address)) return;
    // A set opener replaces the desktop launch entirely, but only for addresses that passed the
    // check above.
    if (sOpener) {
        sOpener(address);
        return;
    }
    GError* error = nullptr;
    g_app_info_launch_default_for_uri(StringEncoding::ToUtf8(address).c_str(), nullptr, &error);
    // A failed launch is dropped silently; GLib allocated the error, so it is freed here.
    if (error != nullptr) g_error_free(error);
}

bool WebHost::Start(std::unique_ptr<IPageFactory> factory) {
    // A refused second factory is destroyed on return, and the running one stays.
    if (sFactory != nullptr || factory == nullptr) return false;
    sFactory = std::move(factory);
    return true;
}

void WebHost::Stop() {
    // Pages already handed out belong to their callers and are not destroyed here.
    sFactory.reset();
}

void WebHost::Prewarm() {
    if (sFactory != nullptr) sFactory->Prewarm();
}

void WebHost::ReleaseSpare() {
    if (sFactory != nullptr) sFactory->ReleaseSpare();
}

std::unique_ptr<IWebPage> WebHost::CreatePage(WindowId host) {
    if (sFactory == nullptr || Gui::Backend() == nullptr || !Gui::IsWindow(host)) return nullptr;
    return sFactory->CreatePage(host);
}

} // namespace Yalmo
