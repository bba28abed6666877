// The record of a checkout's writing, appended through libgit2's notify and progress callbacks:
// the notifications of entries to update come for every entry before the first is touched, in
// the order of the checkout's list, and progress is reported once before the first change, then
// once after each entry removed (in the list's order, then the other removals), then once after
// each file written (in the list's order), then each link. An entry removed to be written again
// is reported twice: absent at its first report, there at its second.
#include "git/recovery/checkout_journal.h"

#include <git2.h>
#include <sys/stat.h>

#include <cassert>
#include <iterator>
#include <utility>

#include "base/percent.h"
#include "git/recovery/line_records.h"
#include "platform/io.h"

namespace tarvic::git::checkout_journal {
namespace {

constexpr std::string_view RECORD = "checkout";
constexpr std::string_view WRITE = "write ";
constexpr std::string_view DONE = "done";
constexpr std::string_view REMOVED = "removed ";

std::string encoded(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || byte < 0x20 || byte == 0x7f) {
            constexpr std::string_view HEX = "0123456789ABCDEF";
            text += '%';
            text += HEX[byte >> 4];
            text += HEX[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

int notify(git_checkout_notify_t why, const char* path, const git_diff_file* /*baseline*/,
           const git_diff_file* target, const git_diff_file* /*workdir*/, void* payload) {
    // A submodule's folder is not written here.
    if (why == GIT_CHECKOUT_NOTIFY_UPDATED && target != nullptr &&
        (target->mode == GIT_FILEMODE_BLOB || target->mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
         target->mode == GIT_FILEMODE_LINK)) {
        if (!static_cast<Recorder*>(payload)->announce(path, ObjectId::from(target->id),
                                                       target->mode == GIT_FILEMODE_LINK)) {
            return GIT_EUSER;
        }
    }
    return 0;
}

void progress(const char* path, std::size_t /*completed*/, std::size_t /*total*/, void* payload) {
    static_cast<Recorder*>(payload)->progress(path);
}

// One record while it is read: its entries in order, how many were written whole and those
// removed first.
struct Record {
    std::vector<Partial> files;
    std::size_t written = 0;
    std::unordered_set<std::string> removed;
};

}  // namespace

void Recorder::install(git_checkout_options& options) {
    assert(options.notify_cb == nullptr && options.progress_cb == nullptr);
    options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
    options.notify_cb = notify;
    options.notify_payload = this;
    options.progress_cb = checkout_journal::progress;
    options.progress_payload = this;
}

void Recorder::refuse_when(std::function<bool(std::string_view path)> refuse) {
    m_refuse = std::move(refuse);
}

void Recorder::restart() {
    m_refused = false;
    m_entries.clear();
    m_links.clear();
    m_lookup.clear();
    m_written = 0;
    m_started = false;
    m_writing = false;
}

bool Recorder::announce(std::string_view path, const ObjectId& blob, bool link) {
    if (m_refuse && m_refuse(path)) {
        m_refused = true;
        return false;
    }
    (link ? m_links : m_entries).push_back({std::string(path), blob});
    return true;
}

void Recorder::progress(const char* path) {
    if (!m_started) {
        // The first report comes before the first change, once every entry was announced.
        m_started = true;
        std::move(m_links.begin(), m_links.end(), std::back_inserter(m_entries));
        m_links.clear();
        append(announcement(m_entries));
        return;
    }
    if (path == nullptr) return;
    if (!m_writing) {
        if (!announced(path)) return;
        // Every removal is reported before the first write, a removed entry absent then.
        struct stat info {};
        if (::lstat((m_workdir / path).c_str(), &info) != 0) {
            append(std::string(REMOVED) + encoded(path) + "\n");
            return;
        }
        m_writing = true;
    }
    if (m_written < m_entries.size() && m_entries[m_written].path == path) {
        ++m_written;
        append(std::string(DONE) + "\n");
    }
}

bool Recorder::announced(std::string_view path) {
    if (m_entries.empty()) return false;
    if (m_entries.front().path == path) return true;
    if (m_lookup.empty()) {
        for (const Partial& entry : m_entries) m_lookup.insert(entry.path);
    }
    return m_lookup.contains(path);
}

void Recorder::append(std::string_view text) {
    if (m_whole && !platform::write_all(m_fd, text).ok()) m_whole = false;
}

bool began(std::string_view text) {
    line_records::Lines lines(text);
    while (const auto line = lines.next()) {
        if (*line == RECORD) return true;
    }
    return false;
}

std::string write_line(const ObjectId& blob, std::string_view path) {
    return std::string(WRITE) + blob.hex() + " " + encoded(path) + "\n";
}

std::string announcement(std::span<const Partial> files) {
    std::string text = std::string(RECORD) + "\n";
    for (const Partial& file : files) text += write_line(file.blob, file.path);
    return text;
}

namespace {

// The records of `text`, one after the other.
std::vector<Record> records_of(std::string_view text) {
    std::vector<Record> records;
    line_records::Lines lines(text);
    while (const auto line = lines.next()) {
        if (*line == RECORD) {
            records.emplace_back();
        } else if (records.empty()) {
            continue;
        } else if (*line == DONE) {
            ++records.back().written;
        } else if (const auto removed = line_records::after(*line, REMOVED)) {
            records.back().removed.insert(percent_decoded_bytes(*removed));
        } else if (const auto write = line_records::after(*line, WRITE)) {
            // "{blob id} {path}", the path never empty.
            const auto split = line_records::split(*write);
            if (!split || split->rest.empty()) continue;
            const auto blob = ObjectId::from_hex(split->word);
            if (!blob) continue;
            records.back().files.push_back({percent_decoded_bytes(split->rest), *blob});
        }
    }
    return records;
}

}  // namespace

std::vector<Unwritten> unwritten_files(std::string_view text) {
    const std::vector<Record> records = records_of(text);
    // Walked from the last record back: the paths a later record wrote whole.
    std::unordered_set<std::string_view> rewritten;
    std::vector<std::vector<Unwritten>> found(records.size());
    for (std::size_t i = records.size(); i-- > 0;) {
        const Record& record = records[i];
        for (std::size_t k = record.written; k < record.files.size(); ++k) {
            const Partial& file = record.files[k];
            if (rewritten.contains(file.path)) continue;
            found[i].push_back(
                {file.path, file.blob, record.removed.contains(file.path), k == record.written});
        }
        for (std::size_t k = 0; k < record.written && k < record.files.size(); ++k) {
            rewritten.insert(record.files[k].path);
        }
    }
    std::vector<Unwritten> unwritten;
    for (auto& entries : found) {
        std::move(entries.begin(), entries.end(), std::back_inserter(unwritten));
    }
    return unwritten;
}

std::vector<Partial> partial_files(std::string_view text) {
    std::vector<Partial> partial;
    for (Unwritten& file : unwritten_files(text)) {
        if (file.partial) partial.push_back({std::move(file.path), file.blob});
    }
    return partial;
}

std::vector<Partial> written_files(std::string_view text) {
    std::vector<Partial> written;
    for (const Record& record : records_of(text)) {
        written.insert(written.end(), record.files.begin(), record.files.end());
    }
    return written;
}

}  // namespace tarvic::git::checkout_journal
