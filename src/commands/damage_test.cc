// The two rules for a command that met a damaged object: one that reads ends with the object's
// error whatever it answered; one that changes things lets a success stand (also inside the
// watch of an MCP tool call, which replaces any answer), and only a failure gives way.
#include "commands/damage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvic::commands {
namespace {

using ::tarvic::git::DamageWatch;

constexpr const char* DAMAGED = "object 1234 is damaged (its stream ends early)";
constexpr const char* NAMED =
    "Cannot read the repository at /repo: object 1234 is damaged (its "
    "stream ends early)";

// The work of a command: it meets the damaged object or not, then succeeds or fails.
HandlerResult work(bool meets_damage, bool succeeds) {
    if (meets_damage) DamageWatch::note("/repo", DAMAGED);
    if (succeeds) return std::string("done");
    return err(CliError::parse("Failed to create commit: its own reason"));
}

// The answer as text, and what a watch around the command (an MCP tool call's) then holds.
struct Outcome {
    std::string answer;
    std::optional<std::string> outer;
};

// How `run` shows a command's failure with `text`.
std::string failure(const std::string& text) { return "error: " + CliError::parse(text).message(); }

template <class Rule>
Outcome run(Rule rule, bool meets_damage, bool succeeds) {
    const DamageWatch outer;
    const HandlerResult result = rule([&] { return work(meets_damage, succeeds); });
    return {result.ok() ? *result : "error: " + result.error().message(), outer.text()};
}

TEST(Damage, AReadingCommandEndsWithTheObjectWhateverItAnswered) {
    const auto watching = [](auto&& w) { return watching_damage(w); };
    for (const bool succeeds : {true, false}) {
        const Outcome damaged = run(watching, true, succeeds);
        EXPECT_EQ(damaged.answer, failure(NAMED));
        EXPECT_EQ(damaged.outer, NAMED);
    }
    EXPECT_EQ(run(watching, false, true).answer, "done");
}

TEST(Damage, AChangingCommandsSuccessStandsAndOnlyAFailureGivesWay) {
    const auto naming = [](auto&& w) { return naming_damage(w); };
    const Outcome done = run(naming, true, true);
    EXPECT_EQ(done.answer, "done");
    EXPECT_EQ(done.outer, std::nullopt) << "an enclosing watch would undo the success";
    const Outcome failed = run(naming, true, false);
    EXPECT_EQ(failed.answer, failure(NAMED));
    EXPECT_EQ(failed.outer, NAMED);
    EXPECT_EQ(run(naming, false, false).answer, failure("Failed to create commit: its own reason"));
}

}  // namespace
}  // namespace tarvic::commands
