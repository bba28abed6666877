// What a checkout that writes files in place records of its own writing, so that the command
// finishing it after a cut knows what it may have left unwritten: libgit2 first removes every
// entry it is to remove (a file or link that leaves, and one it writes again because its
// executable bit or its type changes), then truncates each file and writes it where it stands,
// one after the other in an order it announces beforehand, then makes the links. So at any moment
// at most one file holds part of what was being written, and the entries removed to be written
// again that it had not reached yet are absent.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "git/handles.h"

struct git_checkout_options;

namespace tarvic::git::checkout_journal {

// A file a cut-off checkout may have left holding only the first bytes of the blob it wrote.
struct Partial {
    std::string path;
    ObjectId blob;
    friend bool operator==(const Partial&, const Partial&) = default;
};

// Appends one checkout's record to a file opened for appending: a line "checkout", one line
// "write {blob id} {path}" per file or link it will write, in the order it writes them (files,
// then links; all in one append, before the first entry is touched), a line "removed {path}" for
// each of those it removes before it writes it again, then one line "done" after each of them is
// written whole. Paths are percent-encoded ('%' and control bytes). Submodules are left out: a
// submodule's folder is not the checkout's.
class Recorder {
  public:
    // `fd` stays the caller's; it must stay open while the checkout runs. `workdir` is the folder
    // the checkout writes in.
    Recorder(int fd, std::filesystem::path workdir) : m_fd(fd), m_workdir(std::move(workdir)) {}
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Sets the options' notify and progress callbacks (and the UPDATED notification) to this
    // recorder, which must outlive the checkout. Options that had callbacks of their own are
    // refused by an assertion: nothing else here uses them.
    void install(git_checkout_options& options);
    // Makes the recorder ready for another checkout through the same options (each step of a
    // rebase checks out with the options it was opened with).
    void restart();

    // Makes the checkout stop at its announcements, before it changes anything, at an entry it
    // will write that `refuse` is true of (libgit2 then answers GIT_EUSER, and refused() tells);
    // none: never. restart() keeps it and forgets a refusal.
    void refuse_when(std::function<bool(std::string_view path)> refuse);
    bool refused() const { return m_refused; }

    // Whether every append so far went through. A failed append leaves the record short, which
    // only makes the finishing command keep a half-written file as someone's change.
    bool whole() const { return m_whole; }

    // The checkout's callbacks: an entry it will write (a link or not; false where it is
    // refused), and the end of its announcements (none) or a path it removed or is done with.
    bool announce(std::string_view path, const ObjectId& blob, bool link);
    void progress(const char* path);

  private:
    void append(std::string_view text);
    // Whether the checkout announced it writes `path`.
    bool announced(std::string_view path);

    int m_fd;
    std::filesystem::path m_workdir;
    // The entries announced, in the order they are written (the links last once the announcements
    // ended), and how many were written whole.
    std::vector<Partial> m_entries;
    std::vector<Partial> m_links;
    // m_entries' paths, for the reports of removals, which come in another order; made at the
    // first one.
    std::unordered_set<std::string_view> m_lookup;
    std::size_t m_written = 0;
    std::function<bool(std::string_view)> m_refuse;
    bool m_refused = false;
    bool m_started = false;
    // Whether the checkout began writing: every removal comes before.
    bool m_writing = false;
    bool m_whole = true;
};

// The files the checkouts recorded in `text` (one record after the other, as a Recorder appends
// them) may have left partly written: of each record, the first file announced and not reported
// written, unless a later record reports that path written whole. In the order of the records.
// Lines that are not a record's (another text sharing the file) are skipped; an unfinished last
// line (the append cut off) too.
std::vector<Partial> partial_files(std::string_view text);

// Every file the checkouts recorded in `text` announced they would write, with the blob each
// writes there, whether or not it was written.
std::vector<Partial> written_files(std::string_view text);

// An entry a checkout announced and did not write whole (unless a later record did): absent or
// holding what stood there before, or part of what was being written.
struct Unwritten {
    std::string path;
    ObjectId blob;
    // The checkout removed what stood there, recorded before it was cut off.
    bool removed = false;
    // The first not written whole: the file the checkout may have been writing.
    bool partial = false;
    friend bool operator==(const Unwritten&, const Unwritten&) = default;
};

// Every entry the checkouts recorded in `text` announced and did not report written whole, each
// record's in its order, unless a later record reports that path written whole.
std::vector<Unwritten> unwritten_files(std::string_view text);

// Whether `text` holds a checkout's record: the checkout reached the point where it begins to
// change files (a checkout that failed before left every file as it was).
bool began(std::string_view text);

// The line "write {blob id} {path}" of a record, for tests that write a record by hand.
std::string write_line(const ObjectId& blob, std::string_view path);
// The start of a record that announces it writes the files, none of them written yet.
std::string announcement(std::span<const Partial> files);

}  // namespace tarvic::git::checkout_journal
