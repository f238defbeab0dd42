/*
 * Writes two marker variables into the process environment and tests a third to choose where the
 * log goes.
 */
#include "core/LauncherEnvironment.h"

#include "Common/String.h"
#include "Platform/Environment.h"

namespace Yalmo {

void SetLauncherEnvironment() {
    SetEnvInt(1, _ENV_MICRO_CLIENT);
    SetEnvInt(0, _ENV_LOADER_MARKER);
}

bool IsConsoleLogRequested() {
    String value;
    return GetEnvString(_ENV_DEBUG, value) && value == StringPtr(u"YES");
}

} // namespace Yalmo
