// What a checkout that writes files in place records of its own writing, so that the command
// finishing it after a cut knows the one file it may have left half-written: libgit2 truncates
// each file and writes it where it stands, one file after the other in an order it announces
// beforehand, so at any moment at most one file holds part of what was being written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "git/handles.h"

struct git_checkout_options;

namespace tarvic::git::checkout_journal {

// Appends one checkout's record to a file opened for appending: a line "checkout", one line
// "write {blob id} {path}" per file it will write, in the order it writes them (all in one append,
// before the first file is touched), then one line "done" after each of those files is written
// whole. Paths are percent-encoded ('%' and control bytes). Links and submodules are left out: a
// link is made in one step, a submodule's folder is not the checkout's.
class Recorder {
  public:
    // `fd` stays the caller's; it must stay open while the checkout runs.
    explicit Recorder(int fd) : m_fd(fd) {}
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Sets the options' notify and progress callbacks (and the UPDATED notification) to this
    // recorder, which must outlive the checkout. Options that had callbacks of their own are
    // refused by an assertion: nothing else here uses them.
    void install(git_checkout_options& options);
    // Makes the recorder ready for another checkout through the same options (each step of a
    // rebase checks out with the options it was opened with).
    void restart();

    // Whether every append so far went through. A failed append leaves the record short, which
    // only makes the finishing command keep a half-written file as someone's change.
    bool whole() const { return m_whole; }

    // The checkout's callbacks: a file it will write, and the end of its announcements (none) or
    // a path it is done with.
    void announce(std::string_view path, const ObjectId& blob);
    void progress(const char* path);

  private:
    void append(std::string_view text);

    int m_fd;
    // The files announced, in the order they are written, and how many were written whole.
    std::vector<std::string> m_paths;
    std::string m_announcement;
    std::size_t m_written = 0;
    bool m_started = false;
    bool m_whole = true;
};

// A file a cut-off checkout may have left holding only the first bytes of the blob it wrote.
struct Partial {
    std::string path;
    ObjectId blob;
    friend bool operator==(const Partial&, const Partial&) = default;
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

// The line "write {blob id} {path}" of a record, for tests that write a record by hand.
std::string write_line(const ObjectId& blob, std::string_view path);

}  // namespace tarvic::git::checkout_journal
