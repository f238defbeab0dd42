// The 19 properties of "_Launcher", and the read-only "language" (the language of the launcher's
// own texts): plain values of the LauncherState and of the main window
// record, each with the conversion its values get at the script boundary.
#pragma once

namespace Yalmo {

class IScriptManager;

// Publishes the properties into the open class: the read-only ones first, in a fixed order.
void RegisterLauncherProperties(IScriptManager& manager);

} // namespace Yalmo
