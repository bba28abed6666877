// The six subcommands of `action` and `pipeline`.
#include "cli/routes/named_items.h"

#include "cli/args/command.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

// Adds the six subcommands to `group` and returns what the chain yields, so the caller can go on
// building. The argument ids come from `t`, and named_item_from_matches looks values up by the
// same fields, so grammar and parsing must be given the same table; "content" is a literal spelled
// alike on both sides.
Command& augment_named_item_subcommands(Command& group, const NamedItemTexts& t) {
    const auto key = [&](const char* help) { return Arg::positional(t.key).required().help(help); };
    // Makes a fresh required positional on each call, since `get` words its help differently from
    // the others.
    const Arg content = Arg::option("content").help(
        "Full markdown content (frontmatter + body). Skips $EDITOR when provided");
    return group.subcommand(Command("get").about(t.get_about).arg(key(t.get_key_help)))
        .subcommand(Command("list").about(t.list_about))
        .subcommand(Command("create").about(t.create_about).arg(key(t.key_help)).arg(content))
        .subcommand(Command("update").about(t.update_about).arg(key(t.key_help)).arg(content))
        .subcommand(Command("delete").about(t.delete_about).arg(key(t.key_help)))
        .subcommand(Command("rename")
                        .about(t.rename_about)
                        .arg(Arg::positional(t.old_key).required().help(t.old_key_help))
                        .arg(Arg::positional(t.new_key).required().help(t.new_key_help)));
}

}  // namespace tarvic::cli
