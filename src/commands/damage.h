// Git commands that meet a damaged object end with it: their work runs under a damage watch.
#pragma once

#include <utility>

#include "commands/error.h"
#include "git/objects/damage_watch.h"

namespace tarvic::commands {

// Runs `work` (returning a HandlerResult) under a damage watch: where a read met a damaged object,
// the command ends with "Cannot read the repository at {path}: object {id} is damaged ({reason})"
// whatever the work answered, so that no fallback answers from around the object.
template <class Work>
auto watching_damage(Work&& work) -> decltype(std::forward<Work>(work)()) {
    const ::tarvic::git::DamageWatch watch;
    auto result = std::forward<Work>(work)();
    if (auto text = watch.text()) return err(CliError::parse(std::move(*text)));
    return result;
}

// The same for a command that changes things, where only a failure gives way to the damaged
// object's error: an answer of success stands, since what it did is done, also where the command
// runs inside another watch (an MCP tool call's).
template <class Work>
auto naming_damage(Work&& work) -> decltype(std::forward<Work>(work)()) {
    ::tarvic::git::DamageWatch watch;
    auto result = std::forward<Work>(work)();
    if (!result.ok()) {
        if (auto text = watch.text()) return err(CliError::parse(std::move(*text)));
    } else {
        watch.dismiss();
    }
    return result;
}

}  // namespace tarvic::commands
