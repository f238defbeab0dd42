// The configuration script's log functions print and _info: each joins the texts of its
// arguments (the empty text for an argument that is not a string) with ", " and writes them as
// one trace line.
#pragma once

namespace Yalmo {

class IScriptManager;

// Publishes print and _info as global functions (no class may be open).
void RegisterPrintFunctions(IScriptManager& manager);

} // namespace Yalmo
