// The grammar shared by `action` and `pipeline`: six subcommands (get, list, create, update,
// delete, rename) over items named by one key, differing only in their words and texts.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "cli/args/matches.h"

namespace tarvic::cli {

namespace args {
class Command;
}

struct NamedItemTexts {
    const char* get_about;
    const char* list_about;
    const char* create_about;
    const char* update_about;
    const char* delete_about;
    const char* rename_about;
    const char* key;           // "name" or "id"
    const char* get_key_help;  // the key's help in `get`
    const char* key_help;      // the key's help in create, update and delete
    const char* old_key;
    const char* old_key_help;
    const char* new_key;
    const char* new_key_help;
};

args::Command& augment_named_item_subcommands(args::Command& group, const NamedItemTexts& texts);

// The matched subcommand as a value of a family whose kinds are, in order, Get{key}, List{},
// Create{key, content}, Update{key, content}, Delete{key} and Rename{old_key, new_key}.
template <class Family>
Result<Family, std::string> named_item_from_matches(args::Matches& matches,
                                                    const NamedItemTexts& t) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "get") return Family{typename Family::Get{TRY(m.take_required<S>(t.key))}};
    if (name == "list") return Family{typename Family::List{}};
    if (name == "create") {
        return Family{
            typename Family::Create{TRY(m.take_required<S>(t.key)), m.take_optional<S>("content")}};
    }
    if (name == "update") {
        return Family{
            typename Family::Update{TRY(m.take_required<S>(t.key)), m.take_optional<S>("content")}};
    }
    if (name == "delete") return Family{typename Family::Delete{TRY(m.take_required<S>(t.key))}};
    if (name == "rename") {
        return Family{typename Family::Rename{TRY(m.take_required<S>(t.old_key)),
                                              TRY(m.take_required<S>(t.new_key))}};
    }
    return err(args::Matches::unrecognized_subcommand(name));
}

}  // namespace tarvic::cli
