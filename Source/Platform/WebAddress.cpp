#include "Platform/WebAddress.h"

#include <algorithm>
#include <string>

namespace Yalmo {

std::size_t AddressHostStart(std::u16string_view address) {
    const std::size_t separator = address.find(u"://");
    return separator == std::u16string_view::npos ? 0 : separator + 3;
}

String AddressForLog(StringPtr address) {
    const std::u16string_view text = address.View();
    const std::size_t hostStart = AddressHostStart(text);
    std::size_t end = text.find_first_of(u"?#", hostStart);
    if (end == std::u16string_view::npos) end = text.size();
    const std::size_t hostEnd = std::min(text.find(u'/', hostStart), end);
    std::u16string_view host = text.substr(hostStart, hostEnd - hostStart);
    // "user:password@host" keeps only the host.
    const std::size_t at = host.rfind(u'@');
    if (at != std::u16string_view::npos) host = host.substr(at + 1);
    std::u16string out(text.substr(0, hostStart));
    out += host;
    out += text.substr(hostEnd, end - hostEnd);
    return String(out);
}

} // namespace Yalmo
