// Tests of launch modes: classification, the argv and shell readers, JSON and YAML forms.
#include "core/types/project/mode.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::json_text;
using testing::yaml_value;

// Runs YAML texts through parse_mode_value and checks the mode, the error message or the written
// forms that result. This helper gives the message of a failed parse and an empty string for a
// successful one, so a case in the message table that parses by mistake fails its prefix check.
// The last test follows each mode in a circle: read, written as JSON and YAML, and read again from
// both.
std::string mode_error(const char* yaml) {
    auto mode = parse_mode_value(yaml_value(yaml));
    return mode.ok() ? std::string() : mode.error();
}

TEST(ParseModeValue, Classification) {
    // The extra key `other` must be ignored, not refused, and must not affect the choice of the
    // shell form.
    auto shell = parse_mode_value(yaml_value("command: claude --resume\nother: 1"));
    ASSERT_TRUE(shell.ok());
    EXPECT_EQ(*shell, ModeConfig{ShellConfig{"claude --resume"}});

    // The 5 and the 1 are quoted because arguments and environment values must be strings; the
    // message table shows the plain forms being refused.
    auto argv =
        parse_mode_value(yaml_value("binary: claude\n"
                                    "args: [-p, '5']\n"
                                    "env: {A: '1', B: x}\n"
                                    "session_files: {CLAUDE.md: {content: hi}, empty.txt: {}}\n"));
    ASSERT_TRUE(argv.ok()) << argv.error();
    ArgvConfig expected{"claude", {"-p", "5"}, {{"A", "1"}, {"B", "x"}}, {}};
    expected.session_files.insert("CLAUDE.md", SessionFile{"hi"});
    // The file given as `{}` is still listed, with empty content.
    expected.session_files.insert("empty.txt", SessionFile{""});
    EXPECT_EQ(*argv, ModeConfig{expected});

    // Null collections count as empty, so the result equals a mode with nothing but its binary
    // set.
    auto nulls = parse_mode_value(yaml_value("binary: b\nargs: ~\nenv: ~\nsession_files: ~"));
    ASSERT_TRUE(nulls.ok());
    ArgvConfig bare;
    bare.binary = "b";
    EXPECT_EQ(*nulls, ModeConfig{bare});
}

TEST(ParseModeValue, Messages) {
    struct Case {
        const char* yaml;
        const char* message_prefix;
    };
    // `command: ~` beside `binary` counts as both forms, since presence decides, while `binary: ~`
    // alone selects argv and then fails on the null. The prefix before the second colon shows
    // which reader refused the value. Messages written by parse_mode_value itself are given in
    // full, those of the record readers up to the offending value.
    const Case cases[] = {
        {"claude", "mode config must be a mapping"},
        {"[a]", "mode config must be a mapping"},
        {"~", "mode config must be a mapping"},
        {"binary: b\ncommand: ~",
         "mode config has both `binary:` (argv mode) and `command:` (shell mode) \u2014 pick one. "
         "Use `binary:` + `args:` for direct exec, or `command:` for shell."},
        {"args: [a]", "mode config needs either `binary:` (argv mode) or `command:` (shell mode)."},
        {"{}", "mode config needs either `binary:` (argv mode) or `command:` (shell mode)."},
        {"binary: b\nargs: [1]", "invalid argv mode: invalid type: integer `1`"},
        {"binary: b\nenv: {A: 1}", "invalid argv mode: invalid type: integer `1`"},
        {"binary: b\nargs: a", "invalid argv mode: invalid type: string \"a\""},
        {"binary: 5", "invalid argv mode: invalid type: integer `5`"},
        {"binary: ~", "invalid argv mode: invalid type: unit value"},
        {"binary: b\nsession_files: {f: {content: 1}}",
         "invalid argv mode: invalid type: integer `1`"},
        {"binary: b\nsession_files: {f: text}", "invalid argv mode: invalid type: string \"text\""},
        {"command: true", "invalid shell mode: invalid type: boolean `true`"},
        {"command: a\ncommand: b", "invalid shell mode: duplicate field `command`"},
    };
    for (const Case& c : cases) {
        std::string message = mode_error(c.yaml);
        EXPECT_TRUE(message.starts_with(c.message_prefix)) << c.yaml << " gave " << message;
    }
}

TEST(ModeConfigForms, JsonAndYaml) {
    struct Case {
        const char* yaml;
        const char* json;
        const char* written_yaml;
    };
    // The third row writes the same as the second, because empty collections are left out. The
    // fourth gives its keys in reverse: YAML comes out with `binary` first, JSON in alphabetical
    // order. An empty command is still written, as the key is what marks the shell form.
    const Case cases[] = {
        {"command: ''", R"({"command":""})", "command: \"\"\n"},
        {"binary: claude", R"({"binary":"claude"})", "binary: claude\n"},
        {"binary: claude\nargs: []\nenv: {}\nsession_files: {}", R"({"binary":"claude"})",
         "binary: claude\n"},
        {"session_files: {f.md: {content: x}}\nenv: {K: v}\nargs: [-p, '1']\nbinary: claude",
         R"({"args":["-p","1"],"binary":"claude","env":{"K":"v"},)"
         R"("session_files":{"f.md":{"content":"x"}}})",
         "binary: claude\nargs:\n  - \"-p\"\n  - \"1\"\nenv:\n  K: v\nsession_files:\n  f.md:\n"
         "    content: x\n"},
    };
    for (const Case& c : cases) {
        auto mode = parse_mode_value(yaml_value(c.yaml));
        // The mode is dereferenced by everything below, so a row that does not parse has to end
        // the test here.
        ASSERT_TRUE(mode.ok()) << c.yaml;
        EXPECT_EQ(json_text(mode_config_to_json(*mode)), c.json) << c.yaml;
        std::string written = yaml::emit(mode_config_to_yaml(*mode));
        EXPECT_EQ(written, c.written_yaml) << c.yaml;
        // Both written forms read back as the same mode.
        EXPECT_EQ(parse_mode_value(yaml_value(written)).value(), *mode) << written;
        // This reads the expected JSON text, which the check above has compared with the real
        // output, so it stands for the written form.
        EXPECT_EQ(parse_mode_value(testing::json_value(c.json)).value(), *mode) << c.json;
    }
}

}  // namespace
}  // namespace tarvic
