// Tests of shell family detection and quoting.
#include "core/shell.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvic {
namespace {

// Checks shell detection and quoting against tables of expected results, then tries the Posix rule
// on a real shell. The first two tests stay inside the process and report a wrong row without
// stopping, so one run shows each row that fails. The last test passes a quoted text through popen
// and compares what comes back with the original.
TEST(ShellKindTest, FromPath) {
    const std::vector<std::pair<std::string, ShellKind>> cases = {
        {"/bin/zsh", ShellKind::Posix},
        {"ZSH", ShellKind::Posix},
        {"zsh.exe", ShellKind::Posix},
        {"C:\\tools\\zsh", ShellKind::Posix},
        {"/usr/local/bin/Fish", ShellKind::Posix},
        {"sh", ShellKind::Posix},
        {"/bin/bash", ShellKind::Posix},
        {"ksh", ShellKind::Posix},
        {"dash", ShellKind::Posix},
        {"powershell.exe", ShellKind::PowerShell},
        {"pwsh", ShellKind::PowerShell},
        {"C:/Program Files/PowerShell/7/PWSH.EXE", ShellKind::PowerShell},
        {"cmd.exe", ShellKind::Cmd},
        {"C:\\Windows\\System32\\cmd.exe", ShellKind::Cmd},
        {"/usr/bin/", ShellKind::Other},
        {".zsh", ShellKind::Other},
        {"", ShellKind::Other},
        {"csh", ShellKind::Other},
        {"tcsh", ShellKind::Other},
        {"nu", ShellKind::Other},
        {"bash5", ShellKind::Other},
        {"bash.old.exe", ShellKind::Other},  // "bash.old"
        {"/opt/bash.d/tool", ShellKind::Other},
        {"/opt/tools.d/bash", ShellKind::Posix},
        {"ＺＳＨ", ShellKind::Other},  // only ASCII letters are lower-cased
    };
    for (const auto& [path, kind] : cases) {
        // Both sides are compared through ShellKind's conversion to Value. The path is added to
        // the message because the kinds alone would not tell which row failed.
        EXPECT_EQ(ShellKind::from_path(path), kind) << path;
    }
}

TEST(ShellKindTest, Quote) {
    struct Case {
        ShellKind kind;
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {ShellKind::Posix, "it's", "'it'\\''s'"},
        {ShellKind::Other, "it's", "'it'\\''s'"},
        {ShellKind::PowerShell, "it's", "'it''s'"},
        {ShellKind::Cmd, "say \"hi\"", "\"say \\\"hi\\\"\""},
        {ShellKind::Cmd, "it's", "\"it's\""},
        {ShellKind::Posix, "", "''"},
        {ShellKind::PowerShell, "", "''"},
        {ShellKind::Cmd, "", "\"\""},
        {ShellKind::Posix, "plain", "'plain'"},
        {ShellKind::Posix, "''", "''\\'''\\'''"},
        // Everything but the family's quote passes through.
        {ShellKind::Posix, "a\\b $HOME %PATH% \"x\"\nline", "'a\\b $HOME %PATH% \"x\"\nline'"},
        {ShellKind::PowerShell, "$env:PATH `n \"x\"", "'$env:PATH `n \"x\"'"},
        {ShellKind::Cmd, "C:\\dir\\ %VAR% 'x'", "\"C:\\dir\\ %VAR% 'x'\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind.quote(c.text), c.quoted) << c.text;
}

TEST(ShellKindTest, PosixQuotingSurvivesTheShell) {
    // Holds characters a shell would act on outside single quotes: spaces, double quotes, a
    // variable, a backquoted command, a backslash and a newline. The single quote makes the text
    // leave and re-enter the quoting once.
    const std::string text = "it's a \"test\" $HOME `id` \\ \n end";
    // popen hands the command to sh, hence the Posix rule. With %s, printf prints its argument as
    // it is, so a difference in the output comes from the quoting.
    const std::string command = "printf %s " + ShellKind(ShellKind::Posix).quote(text);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // fread returns 0 at the end of the output, which ends the loop; shorter reads are appended by
    // their real length.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose waits for the shell and gives its exit status; a command the shell could not parse
    // would show up here as non-zero.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, text);
}

}  // namespace
}  // namespace tarvic
