/*
 * Ties a native object's lifetime to the script manager held in the engine record: construction
 * registers it under a class name, destruction gives its binding back, and without a manager
 * either step is skipped.
 */
#include "Script/ScriptObject.h"

#include "Common/EngineRecord.h"
#include "Script/IScriptManager.h"

namespace Yalmo {

IScriptManager* EngineScriptManager() {
    return static_cast<IScriptManager*>(GetEngineRecord().mScriptManager);
}

ScriptObject::ScriptObject(const char* className, bool withExtension) {
    if (IScriptManager* manager = EngineScriptManager()) manager->RegisterObject(className, this, withExtension);
}

ScriptObject::~ScriptObject() {
    if (mScriptData == nullptr) return;
    if (IScriptManager* manager = EngineScriptManager()) manager->ReleaseObjectData(this);
}

} // namespace Yalmo
