// ScriptObject: the base of every native object that scripts can see. Registration gives it a
// binding record in the script manager; the destructor makes the manager forget the object, so a
// table that outlives it stands for no object.
#pragma once

namespace Yalmo {

struct ScriptBinding;

class ScriptObject {
public:
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    virtual ~ScriptObject();

    bool IsRegistered() const { return mScriptData != nullptr; }

protected:
    // Not registered (a derived class registers it itself, or native code never shows it).
    ScriptObject() = default;
    // Registers the new object with the engine's script manager under className.
    explicit ScriptObject(const char* className, bool withExtension = false);

private:
    friend class LuaScriptManager;
    ScriptBinding* mScriptData = nullptr;
};

} // namespace Yalmo
