// The picker's two questions over the menu prompt.
#include "cli/sessions/picker.h"

#include <algorithm>

#include "cli/sessions/lookup.h"
#include "cli/sessions/prompt.h"
#include "core/age.h"

namespace tarvic::cli::sessions {

namespace {

using daemon::types::SessionStatus;

// Turns a list of sessions into two menu questions, which session and what to do with it, and
// returns the chosen id with the action without carrying it out. The rows are grouped by status,
// so a parallel list of indexes leads from a row back to its session. Both questions go through
// one helper, which turns a prompt's outcomes into an index, a refusal or a cancellation, and
// either of the last two ends the picker at once.
constexpr std::string_view HELP = "\u2191\u2193 to move, enter to select, type to filter";
constexpr std::size_t PAGE_SIZE = 7;
constexpr std::string_view NO_TERMINAL_MESSAGE =
    "Cannot show the session picker without a terminal. Pass --non-interactive.";

// The order here is the order of the menu, and the answer to the second question is an index into
// it.
constexpr PickerAction RUNNING_ACTIONS[] = {PickerAction::Attach, PickerAction::AttachInNewTab,
                                            PickerAction::Kill, PickerAction::OpenInApp};

// The two leading spaces of an exited session take the place of the running session's dot and
// space, so labels line up. Only running rows name the project; exited ones give the exit code, or
// plain "exited" when none is known.
std::string row(const SessionInfo& session, const tarvic::Clock& clock) {
    const std::string age = time::format_age(session.created, clock);
    if (session.status == SessionStatus::Exited) {
        const std::string status =
            session.exit_code ? "exit " + std::to_string(*session.exit_code) : "exited";
        return "  " + session.label + " (" + status + ", " + age + ")";
    }
    const std::string place = " (" + short_project(session.code_root) + ", " + age + ")";
    if (session.artifact_id) {
        return "\u25cf " + session.label + " \u00b7 " + *session.artifact_id + place;
    }
    return "\u25cf " + session.label + place;
}

// One question; the index of the option chosen.
Result<std::size_t, RouteError> choose(std::string message, std::vector<std::string> options) {
    Menu menu(std::move(message), std::string(HELP), std::move(options), PAGE_SIZE);
    auto answer = ask(menu);
    // Has to come before the next check, which would otherwise report an absent terminal as a
    // cancellation and hide the advice to pass a flag.
    if (!answer.ok() && answer.error() == PromptFailure::NoTerminal) {
        return err(RouteError(Refusal{std::string(NO_TERMINAL_MESSAGE)}));
    }
    // Two outcomes meet here: the prompt failed in some other way, or it ended without a choice.
    if (!answer.ok() || !answer->has_value()) return err(RouteError(CliError::cancelled()));
    return **answer;
}

}  // namespace

std::string_view action_text(PickerAction action) {
    switch (action) {
        case PickerAction::Attach:
            return "Attach";
        case PickerAction::AttachInNewTab:
            return "Attach in new tab";
        case PickerAction::Kill:
            return "Kill";
        case PickerAction::OpenInApp:
            return "Open in Tarvic";
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

std::vector<std::string> session_rows(const std::vector<SessionInfo>& sessions,
                                      std::vector<std::size_t>& order, const tarvic::Clock& clock) {
    order.clear();
    // One pass per status keeps the list order within each group. Sessions exited, running,
    // running, exited give the order 1, 2, 0, 3.
    for (const SessionStatus wanted : {SessionStatus::Running, SessionStatus::Exited}) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].status == wanted) order.push_back(i);
        }
    }
    std::vector<std::string> rows;
    for (const std::size_t index : order) rows.push_back(row(sessions[index], clock));
    return rows;
}

std::vector<PickerAction> actions_for(const SessionInfo& session) {
    if (session.status == SessionStatus::Exited) return {PickerAction::OpenInApp};
    return {std::begin(RUNNING_ACTIONS), std::end(RUNNING_ACTIONS)};
}

Result<std::pair<std::string, PickerAction>, RouteError> interactive_session_picker(
    const std::vector<SessionInfo>& sessions) {
    std::vector<std::size_t> order;
    const std::vector<std::string> rows = session_rows(sessions, order);
    // The rows are copied into the menu, because they are needed again to compare texts.
    std::size_t picked = TRY(choose("Select a session:", rows));
    // Rows that read alike all stand for the first of them.
    picked =
        static_cast<std::size_t>(std::find(rows.begin(), rows.end(), rows[picked]) - rows.begin());
    const SessionInfo& session = sessions[order[picked]];

    const std::vector<PickerAction> actions = actions_for(session);
    std::vector<std::string> texts;
    for (const PickerAction action : actions) texts.emplace_back(action_text(action));
    const std::size_t action = TRY(choose("Action for '" + session.label + "':", texts));
    // The texts were built from actions in the same order, so the menu's index fits both.
    return std::make_pair(session.id, actions[action]);
}

}  // namespace tarvic::cli::sessions
