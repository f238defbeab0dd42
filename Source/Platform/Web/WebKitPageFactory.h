// The program's pages: WebKitGTK views sharing one browser context whose data (cookies, caches)
// stays under one folder.
#pragma once

#include "Platform/Web/WebPage.h"

namespace Yalmo {

class WebKitPageFactory {
public:
    // The context is made with the first page (or Prewarm); its pages need the GTK backend.
    static std::unique_ptr<IPageFactory> Create(StringPtr dataFolder);
};

} // namespace Yalmo
