// Shared steps of the handlers that change records: names, texts, locks and edits kept.
#include "commands/record_steps.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/random.h"
#include "base/unicode.h"
#include "fs/paths.h"
#include "platform/dirs.h"
#include "platform/environment.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::commands {
namespace {

constexpr std::string_view KEPT_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t KEPT_RANDOM_LENGTH = 6;
constexpr std::string_view KEPT_EXTENSION = ".md";

// "tarvic-{kind}-{name}-": the name as a part of a file name (letters, digits, ".", "_" and "-"
// stay, anything else becomes "-"), cut where the whole name with its random part would be too
// long, so that a record of any name can be kept.
std::string kept_stem(std::string_view kind, std::string_view name) {
    std::string stem = "tarvic-" + std::string(kind) + "-";
    const std::size_t room =
        NAME_MAX - stem.size() - 1 - KEPT_RANDOM_LENGTH - KEPT_EXTENSION.size();
    for (const char c : name.substr(0, room)) stem += is_portable_file_name_char(c) ? c : '-';
    return stem + "-";
}

// Writes the text to a new file "{kept_stem}{random}.md" in `dir`, made for it alone (never
// through a link, never over a file), readable by its owner only; gives its path.
Result<std::string, std::error_code> write_kept_text(const std::filesystem::path& dir,
                                                     std::string_view kind, std::string_view name,
                                                     std::string_view text) {
    const std::string stem = kept_stem(kind, name);
    for (;;) {
        const std::filesystem::path path =
            dir / (stem + random_string(system_random(), KEPT_ALPHABET, KEPT_RANDOM_LENGTH) +
                   std::string(KEPT_EXTENSION));
        auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!fd.ok() && fd.error() == std::errc::file_exists) continue;
        if (!fd.ok()) return err(fd.error());
        auto written = platform::write_all(fd->get(), text);
        if (written.ok()) written = fd->close();
        if (!written.ok()) {
            ::unlink(path.c_str());
            return err(written.error());
        }
        return path.string();
    }
}

// Keeps the edited text in the per-user private directory; where $XDG_RUNTIME_DIR names one that
// cannot take it (a full file system, say), in the checked folder that stands in for it. Gives
// the kept file's path.
Result<std::string, std::error_code> keep_edited_text(std::string_view kind, std::string_view name,
                                                      std::string_view text) {
    const auto keep_in = [&](const platform::Environment& env) {
        auto dir = platform::private_runtime_dir(env);
        if (!dir.ok()) return Result<std::string, std::error_code>(err(dir.error()));
        return write_kept_text(*dir, kind, name, text);
    };
    const platform::MapEnvironment without_runtime_dir;
    auto kept = keep_in(platform::process_environment());
    if (!kept.ok() && platform::private_runtime_dir_path() !=
                          platform::private_runtime_dir_path(without_runtime_dir)) {
        kept = keep_in(without_runtime_dir);
    }
    return kept;
}

}  // namespace

Result<void, CliError> check_record_name(std::string_view name) {
    if (std::optional<std::string> refusal = fs::sanitize_path_component(name)) {
        return err(CliError::parse(std::move(*refusal)));
    }
    return Ok{};
}

Result<EditedText, CliError> content_to_store(const std::optional<std::string>& content,
                                              bool interactive, std::string_view seed,
                                              Unchanged rule, const Editor& editor) {
    if (content) return EditedText::given(*content);
    if (!interactive) return err(CliError::parse(std::string(CONTENT_REQUIRED)));
    EditedText edited = TRY(editor(seed));
    const std::string& text = edited.text();
    const bool unchanged =
        rule == Unchanged::ByteEqual ? text == seed : unicode::trim(text) == unicode::trim(seed);
    if (unchanged) {
        // The text is the seed again: nothing typed goes with the editor's file.
        edited.discard();
        return err(CliError::cancelled());
    }
    return edited;
}

Result<std::unique_ptr<RecordLock>, CliError> take_lock(LockResult locked, CliError not_found) {
    if (locked.ok()) return std::move(locked).value();
    if (locked.error().kind == LockError::Kind::NotFound) return err(std::move(not_found));
    return err(CliError::parse(std::move(locked.error().message)));
}

namespace {

// A record's lock and its text as it is now, read under it.
struct HeldRecord {
    std::unique_ptr<RecordLock> lock;
    std::string text;
};

// The record's lock and text; `not_found` when the record is gone or no longer reads as one.
Result<HeldRecord, CliError> hold_record(LockResult locked, const CliError& not_found) {
    std::unique_ptr<RecordLock> lock = TRY(take_lock(std::move(locked), not_found));
    std::optional<std::string> text = lock->text();
    if (!text) return err(not_found);
    return HeldRecord{std::move(lock), std::move(*text)};
}

}  // namespace

Result<OpenedRecord, CliError> open_for_edit(std::string_view kind, std::string_view name,
                                             LockResult locked, CliError not_found) {
    HeldRecord held = TRY(hold_record(std::move(locked), not_found));
    return OpenedRecord{kind, name, held.lock->path(), std::move(held.text)};
}

Result<std::unique_ptr<RecordLock>, CliError> lock_unchanged(const OpenedRecord& opened,
                                                             LockResult locked,
                                                             const CliError& not_found) {
    HeldRecord held = TRY(hold_record(std::move(locked), not_found));
    if (held.text != opened.text) {
        return err(
            CliError::parse(opened.path + " changed while you were editing; nothing was saved."));
    }
    return std::move(held.lock);
}

CliError keep_after_failure(const EditedText& text, std::string_view kind, std::string_view name,
                            CliError error) {
    if (!text.from_editor() || error.kind() == CliError::Kind::Cancelled) return error;
    auto kept = keep_edited_text(kind, name, text.text());
    if (!kept.ok()) {
        // The editor's file stays too: the text is safe nowhere else.
        return error.followed_by("Your text could not be kept (" + kept.error().message() +
                                 "); here it is:\n" + text.text());
    }
    text.discard();
    return error.followed_by("Your text is in " + *kept + ".");
}

Result<void, CliError> edit_record(const ProjectProvider& store, RecordKind kind,
                                   std::string_view word, std::string_view name,
                                   const CliError& not_found, const Editor& editor,
                                   const SaveLocked& save) {
    const OpenedRecord opened =
        TRY(open_for_edit(word, name, store.lock_record(kind, name), not_found));
    const EditedText text =
        TRY(content_to_store(std::nullopt, true, opened.text, Unchanged::ByteEqual, editor));
    const auto stored = [&]() -> Result<void, CliError> {
        const std::unique_ptr<RecordLock> lock =
            TRY(lock_unchanged(opened, store.lock_record(kind, name), not_found));
        auto saved = save(*lock, text.text());
        if (!saved.ok()) return err(CliError::parse(std::move(saved).error()));
        return Ok{};
    };
    return settle_edit(text, word, name, stored());
}

Result<void, CliError> create_record(const ProjectProvider& store, RecordKind kind,
                                     std::string_view name, std::string_view text) {
    auto created = store.create_record_raw(kind, name, text);
    if (created.ok()) return Ok{};
    if (created.error().kind != CreateError::Kind::NameTaken) {
        return err(CliError::parse(std::move(created.error().message)));
    }
    switch (kind) {
        case RecordKind::Template:
            return err(CliError::template_already_exists(std::string(name)));
        case RecordKind::Action:
            return err(CliError::action_already_exists(std::string(name)));
        case RecordKind::Pipeline:
            break;
    }
    return err(CliError::pipeline_already_exists(std::string(name)));
}

bool differs_beyond_case(std::string_view old_name, std::string_view new_name) {
    return unicode::to_lower(old_name) != unicode::to_lower(new_name);
}

}  // namespace tarvic::commands
