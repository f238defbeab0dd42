/*
 * Gives the build setting's key text, read as UTF-8, as a String.
 */
#include "core/PublisherKey.h"

#include "Common/StringEncoding.h"

namespace Yalmo {

String PublisherKey() {
    return StringEncoding::FromUtf8(YALMO_PUBLISHER_KEY);
}

} // namespace Yalmo
