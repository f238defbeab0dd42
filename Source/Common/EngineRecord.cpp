/*
 * Builds the one shared record on first use, even during static initialization.
 */
#include "Common/EngineRecord.h"

namespace Yalmo {

EngineRecord& GetEngineRecord() {
    static EngineRecord sRecord;
    return sRecord;
}

} // namespace Yalmo
