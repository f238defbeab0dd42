// Runs the configured default launcher script against a recording stand-in for `_launcher`: every
// method call becomes one line "name(arg,arg,...)", every property write "name=value", and the
// onClick functions of the returned buttons are called afterwards, each adding "click N:" followed
// by what the handler did. Lets the script's setup and start decision be compared as tables.
#pragma once

#include <string>
#include <vector>

namespace YalmoTest {

struct ScriptRun {
    bool mOk = false;
    std::string mError;
    std::vector<std::string> mCalls;
};

// screenWidth/screenHeight of 0 stand for a screen whose size cannot be read.
ScriptRun RunLauncherScript(const std::string& path, const std::string& cmd, const std::string& exeName,
                            int screenWidth, int screenHeight);

} // namespace YalmoTest
