// Helpers the store's tests share: a write's outcome as text, a small artifact document.
#pragma once

#include <string>

#include "core/provider.h"

namespace tarvic::testing {

// "ok", or the failure's text.
inline std::string error_of(const StoreResult& result) {
    return result.ok() ? "ok" : result.error();
}

// The change made with the record's lock, as the command handlers make it; the lock's text when it
// is not granted.
template <class Change>
StoreResult with_lock(LockResult lock, Change change) {
    if (!lock.ok()) return err(std::move(lock.error().message));
    return change(**lock);
}

// Creates the record, or replaces its text through its lock when it is there.
inline StoreResult put(const ProjectProvider& s, RecordKind kind, std::string_view name,
                       std::string_view text) {
    auto lock = s.lock_record(kind, name);
    if (!lock.ok() && lock.error().kind == LockError::Kind::NotFound) {
        auto created = s.create_record_raw(kind, name, text);
        if (!created.ok()) return err(std::move(created.error().message));
        return Ok{};
    }
    return with_lock(std::move(lock), [&](const RecordLock& held) -> StoreResult {
        switch (kind) {
            case RecordKind::Template:
                return s.save_template_raw(held, text);
            case RecordKind::Action:
                return s.save_action_raw(held, text);
            case RecordKind::Pipeline:
                break;
        }
        return s.save_pipeline_raw(held, text);
    });
}

inline StoreResult remove_record(const ProjectProvider& s, RecordKind kind, std::string_view name) {
    return with_lock(s.lock_record(kind, name), [&](const RecordLock& held) -> StoreResult {
        switch (kind) {
            case RecordKind::Template:
                return s.delete_template(held);
            case RecordKind::Action:
                return s.delete_action(held);
            case RecordKind::Pipeline:
                break;
        }
        return s.delete_pipeline(held);
    });
}

inline StoreResult rename_record(const ProjectProvider& s, RecordKind kind,
                                 std::string_view old_name, std::string_view new_name) {
    return with_lock(s.lock_record(kind, old_name), [&](const RecordLock& held) {
        return kind == RecordKind::Action ? s.rename_action(held, new_name)
                                          : s.rename_pipeline(held, new_name);
    });
}

inline StoreResult save_artifact(const ProjectProvider& s, std::string_view id,
                                 std::string_view text) {
    return with_lock(s.lock_artifact(id),
                     [&](const RecordLock& held) { return s.save_artifact_raw(held, text); });
}

inline StoreResult remove_artifact(const ProjectProvider& s, std::string_view id) {
    return with_lock(s.lock_artifact(id),
                     [&](const RecordLock& held) { return s.delete_artifact(held); });
}

// An artifact document with the id and title, `extra` front-matter lines, and a heading.
inline std::string artifact_doc(const std::string& id, const std::string& title,
                                const std::string& extra = "") {
    return "---\nid: " + id + "\ntitle: " + title + "\n" + extra + "---\n# " + title + "\n";
}

}  // namespace tarvic::testing
