// Tests of action front matter: modes versus command, forward events, success and refusals.
#include "core/types/project/action.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::message_of;
using testing::yaml_value;

// Reads front matter and returns the names of its resolved modes in map order.
std::vector<std::string> mode_names(const char* yaml) {
    auto metadata = read_action_metadata(yaml_value(yaml));
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded
    // here and the check below keeps it from being dereferenced.
    EXPECT_TRUE(metadata.ok()) << yaml << ": " << message_of(metadata);
    std::vector<std::string> names;
    if (metadata.ok()) {
        for (const auto& entry : metadata->resolved_modes()) names.push_back(entry.first);
    }
    return names;
}

TEST(ActionMetadata, ModesOverrideCommand) {
    using Names = std::vector<std::string>;
    // An empty command is still a command and yields the shell mode.
    EXPECT_EQ(mode_names("command: ''"), Names{"shell"});
    // These two differ in one character's worth of meaning: {} is a present, empty map and hides
    // the command, while ~ counts as absent and lets the command through.
    EXPECT_EQ(mode_names("modes: {}\ncommand: run"), Names{});
    EXPECT_EQ(mode_names("modes: ~\ncommand: run"), Names{"shell"});
    // The names come back as b, a: the map keeps the order of the document and does not sort. The
    // command adds no shell mode beside them.
    EXPECT_EQ(mode_names("modes: {b: {command: x}, a: {binary: y}}\ncommand: run"),
              (Names{"b", "a"}));
    EXPECT_EQ(mode_names("~"), Names{});
    EXPECT_EQ(mode_names("other: 1"), Names{});

    auto metadata = read_action_metadata(yaml_value("command: ''"));
    ASSERT_TRUE(metadata.ok());
    // Checks the content as well as the name: the empty text must reach ShellConfig unchanged.
    EXPECT_EQ(*metadata->resolved_modes().get("shell"), ModeConfig{ShellConfig{""}});
}

TEST(ActionMetadata, ForwardSuccessDisplay) {
    auto metadata = read_action_metadata(yaml_value(
        "forward: [comment-added, comment-added]\nsuccess: session-end\ndisplay: {icon: bot}"));
    ASSERT_TRUE(metadata.ok()) << message_of(metadata);
    // The repeated event is expected twice, since the reader does not remove duplicates.
    EXPECT_EQ(metadata->forward,
              (std::vector<ForwardEvent>{ForwardEvent::CommentAdded, ForwardEvent::CommentAdded}));
    EXPECT_EQ(metadata->success, ActionSuccess::SessionEnd);
    EXPECT_EQ(metadata->display, (DisplayProperties{std::nullopt, "bot", std::nullopt}));
    EXPECT_EQ(action_success_name(ActionSuccess::ExitCode), "exit-code");
    EXPECT_EQ(forward_event_name(ForwardEvent::CommentAdded), "comment-added");

    // Null for each of these keys must give the same record as no keys at all, including an empty
    // forward list.
    auto nulls = read_action_metadata(yaml_value("forward: ~\nsuccess: ~\ndisplay: ~\ncommand: ~"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, ActionMetadata{});
}

TEST(ActionMetadata, Refusals) {
    // Covers refusals from three levels: the document itself, single keys, and mode values, whose
    // messages come from parse_mode_value. A bare `comment-added` is refused because forward must
    // be a sequence even for one event.
    testing::expect_refusals(
        read_action_metadata,
        {
            {"[a]", "invalid type: sequence"},
            {"forward: [comment-deleted]",
             "unknown variant `comment-deleted`, expected `comment-added`"},
            {"forward: comment-added", "invalid type: string \"comment-added\""},
            {"success: done", "unknown variant `done`, expected `exit-code` or `session-end`"},
            {"success: 1", "unknown variant `1`"},
            {"success: [a]", "invalid type: sequence"},
            {"command: 5", "invalid type: integer `5`"},
            {"modes: [a]", "invalid type: sequence"},
            {"modes: {shell: run}", "mode config must be a mapping"},
            {"modes: {a: {binary: b, args: [1]}}", "invalid argv mode: invalid type: integer `1`"},
            {"display: red", "invalid type: string \"red\""},
        });
}

}  // namespace
}  // namespace tarvic
