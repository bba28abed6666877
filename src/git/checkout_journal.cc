// The record of a checkout's writing, appended through libgit2's notify and progress callbacks:
// the notifications of files to update come for every file before the first is written, in the
// order the files are then written (links after the others), and progress is reported once
// before the first change and once after each file.
#include "git/checkout_journal.h"

#include <git2.h>

#include <cassert>

#include "base/percent.h"
#include "platform/io.h"

namespace tarvic::git::checkout_journal {
namespace {

constexpr std::string_view RECORD = "checkout";
constexpr std::string_view WRITE = "write ";
constexpr std::string_view DONE = "done";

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
    // A link is made in one step and a submodule's folder is not written here.
    if (why == GIT_CHECKOUT_NOTIFY_UPDATED && target != nullptr &&
        (target->mode == GIT_FILEMODE_BLOB || target->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
        static_cast<Recorder*>(payload)->announce(path, ObjectId::from(target->id));
    }
    return 0;
}

void progress(const char* path, std::size_t /*completed*/, std::size_t /*total*/, void* payload) {
    static_cast<Recorder*>(payload)->progress(path);
}

// One record while it is read: its files in order and how many were written whole.
struct Record {
    std::vector<Partial> files;
    std::size_t written = 0;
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

void Recorder::restart() {
    m_paths.clear();
    m_announcement.clear();
    m_written = 0;
    m_started = false;
}

void Recorder::announce(std::string_view path, const ObjectId& blob) {
    m_paths.emplace_back(path);
    m_announcement += write_line(blob, path);
}

void Recorder::progress(const char* path) {
    if (!m_started) {
        // The first report comes before the first change, once every file was announced.
        m_started = true;
        std::string text = std::string(RECORD) + "\n" + std::move(m_announcement);
        m_announcement.clear();
        append(text);
        return;
    }
    if (path != nullptr && m_written < m_paths.size() && m_paths[m_written] == path) {
        ++m_written;
        append(std::string(DONE) + "\n");
    }
}

void Recorder::append(std::string_view text) {
    if (m_whole && !platform::write_all(m_fd, text).ok()) m_whole = false;
}

std::string write_line(const ObjectId& blob, std::string_view path) {
    return std::string(WRITE) + blob.hex() + " " + encoded(path) + "\n";
}

namespace {

// The records of `text`, one after the other.
std::vector<Record> records_of(std::string_view text) {
    std::vector<Record> records;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line == RECORD) {
            records.emplace_back();
        } else if (records.empty()) {
            continue;
        } else if (line == DONE) {
            ++records.back().written;
        } else if (line.starts_with(WRITE)) {
            const std::string_view rest = line.substr(WRITE.size());
            if (rest.size() < 42 || rest[40] != ' ') continue;
            const auto blob = ObjectId::from_hex(rest.substr(0, 40));
            if (!blob) continue;
            records.back().files.push_back({percent_decoded_bytes(rest.substr(41)), *blob});
        }
    }
    return records;
}

}  // namespace

std::vector<Partial> partial_files(std::string_view text) {
    const std::vector<Record> records = records_of(text);
    std::vector<Partial> partial;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (record.written >= record.files.size()) continue;
        const Partial& candidate = record.files[record.written];
        bool rewritten = false;
        for (std::size_t j = i + 1; j < records.size() && !rewritten; ++j) {
            const Record& later = records[j];
            for (std::size_t k = 0; k < later.written && k < later.files.size(); ++k) {
                if (later.files[k].path == candidate.path) rewritten = true;
            }
        }
        if (!rewritten) partial.push_back(candidate);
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
