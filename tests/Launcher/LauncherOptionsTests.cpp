/*
 * Feeds a table of command lines to ParseLauncherOptions and compares each result field by field.
 * Parse puts a program name in front of a row, calls the parser and flattens the outcome into
 * plain standard types, so an expected result can be written as a braced list next to its input. A
 * row's first argument labels its failures.
 */
#include "Common/StringEncoding.h"
#include "program/LauncherOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Yalmo {
namespace {

struct Parsed {
    bool help;
    bool version;
    std::string script;
    std::vector<std::string> arguments;
    bool error;
};

Parsed Parse(std::vector<const char*> argv) {
    // argv is a by-value copy, so the insertion leaves the table row unchanged; an empty row
    // reaches the parser with a count of 1.
    argv.insert(argv.begin(), "yalmoclient");
    const LauncherOptions options = ParseLauncherOptions(static_cast<int>(argv.size()), argv.data());
    // The error text is reduced to present or absent, so rewording a message does not break a row.
    Parsed parsed{
        options.mHelp, options.mVersion, StringEncoding::ToUtf8(options.mScript), {}, !options.mError.IsEmpty()};
    for (int i = 0; i < options.mArguments.Length(); ++i) parsed.arguments.push_back(options.mArguments[i]);
    return parsed;
}

TEST(LauncherOptions, OnlyLeadingOptionsAreTakenOutOfTheCommandLine) {
    struct Case {
        std::vector<const char*> argv;
        Parsed expected;
    };
    // Rows that expect an error also expect no script and no arguments: in {"--verbose", "a"} the
    // "a" must not show up as an argument.
    const Case cases[] = {
        {{}, {false, false, "", {}, false}},
        {{"/copy", "/tmp/a b"}, {false, false, "", {"/copy", "/tmp/a b"}, false}},
        {{"--script", "x.lua", "http://127.0.0.1/"}, {false, false, "x.lua", {"http://127.0.0.1/"}, false}},
        {{"--script=游戏.lua"}, {false, false, "游戏.lua", {}, false}},
        {{"--help", "--version"}, {true, true, "", {}, false}},
        // After the first argument, or after "--", everything belongs to the script.
        {{"http://a/", "--help"}, {false, false, "", {"http://a/", "--help"}, false}},
        {{"--", "--script", "y"}, {false, false, "", {"--script", "y"}, false}},
        {{"--script"}, {false, false, "", {}, true}},
        {{"--script", ""}, {false, false, "", {}, true}},
        {{"--script="}, {false, false, "", {}, true}},
        {{"--verbose", "a"}, {false, false, "", {}, true}},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.argv);
        // front() on an empty vector is undefined, hence the separate label.
        const std::string label = c.argv.empty() ? "(none)" : c.argv.front();
        EXPECT_EQ(parsed.help, c.expected.help) << label;
        EXPECT_EQ(parsed.version, c.expected.version) << label;
        EXPECT_EQ(parsed.script, c.expected.script) << label;
        EXPECT_EQ(parsed.arguments, c.expected.arguments) << label;
        EXPECT_EQ(parsed.error, c.expected.error) << label;
    }
}

} // namespace
} // namespace Yalmo
