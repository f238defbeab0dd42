// Shared fixture of the script manager tests: a fresh manager per test, the log captured, and a
// small native class "Counter" whose destructor counts.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Common/LogCapture.h"
#include "Common/StringEncoding.h"
#include "Common/Variable.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace YalmoTest {

using namespace Yalmo;

inline IScriptManager& SM() {
    return *EngineScriptManager();
}

// A native object scripts can see; counts destructions.
class Counter : public ScriptObject {
public:
    static inline int sDestroyed = 0;
    Counter() = default;
    explicit Counter(const char* className) : ScriptObject(className) {}
    ~Counter() override { ++sDestroyed; }
    int mValue = 0;
};

class ScriptTest : public ::testing::Test {
protected:
    ScriptTest() { Counter::sDestroyed = 0; }

    // Runs code (chunk name "=test") and returns its first result.
    Variable Run(const std::u16string& code, int mode = 1) {
        return mManager->ExecuteString(code.c_str(), u"=test", mode);
    }
    // Runs code that must succeed and yield a number.
    double Number(const std::u16string& code) {
        Variable v = Run(code);
        EXPECT_EQ(v.Type(), Variable::_TYPE_DOUBLE) << Utf8(mManager->GetLastError());
        return v.AsDouble();
    }
    std::u16string Text(const std::u16string& code) {
        Variable v = Run(code);
        EXPECT_EQ(v.Type(), Variable::_TYPE_STRING) << Utf8(mManager->GetLastError());
        return U(v.GetString());
    }
    static std::string Utf8(StringPtr text) { return StringEncoding::ToUtf8(text); }
    // Trace messages that contain part.
    int TraceLines(const std::u16string& part) {
        int n = 0;
        for (const auto& line : mLog.Messages(0))
            if (line.find(part) != std::u16string::npos) ++n;
        return n;
    }

    LogCapture mLog;
    std::unique_ptr<LuaScriptManager> mManager = std::make_unique<LuaScriptManager>();
};

} // namespace YalmoTest
