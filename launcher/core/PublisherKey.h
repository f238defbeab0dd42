// The publisher's Ed25519 public key this launcher was built with (the build setting
// YALMO_PUBLISHER_KEY): what self-updates and loaders from the web are checked against.
#pragma once

#include "Common/String.h"

namespace Yalmo {

// The key as hexadecimal or base64 text of 32 bytes; empty when the build carries none.
String PublisherKey();

} // namespace Yalmo
