#pragma once
// Web addresses as text: where the host part starts, and the form of an address that may be
// written to the log.
#include "Common/String.h"

#include <cstddef>
#include <string_view>

namespace Yalmo {

// Where the host part starts: after "scheme://", or at 0 for an address without a scheme.
std::size_t AddressHostStart(std::u16string_view address);

// The address as it may be logged: scheme, host (with port) and path; user information, query
// and fragment (session parameters, keys) are left out.
String AddressForLog(StringPtr address);

} // namespace Yalmo
