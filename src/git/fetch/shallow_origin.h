// An origin that is a shallow clone: its history stops at commits whose parents it does not hold
// (listed in its "shallow" file, and announced by its server after its references). libgit2
// neither reads that file nor the announcement (its reader of the references fails on the first
// "shallow" line), so a fetch learns of the cut here: from a local origin's file, and from what
// the smart HTTP transport receives, the announcement taken out before libgit2 reads it. What
// lies past the cut is then named as such, not as damage.
#pragma once

#include <string>
#include <string_view>

#include "git/handles.h"
#include "git/objects/shallow_commits.h"

struct git_remote;
struct git_transport;

namespace tarvic::git {

// The commits at which the origins of this thread's fetches cut their history, as each transport
// tells them when its download starts (it may have connected before), gathered while this lives;
// one made inside another gathers for itself.
class ShallowCuts {
  public:
    ShallowCuts();
    ~ShallowCuts();
    ShallowCuts(const ShallowCuts&) = delete;
    ShallowCuts& operator=(const ShallowCuts&) = delete;

    // The gathering over this thread, if any.
    static ShallowCuts* current();

    void add(const ObjectIds& commits) { m_commits.insert(commits.begin(), commits.end()); }
    const ObjectIds& commits() const { return m_commits; }

  private:
    ShallowCuts* m_outer;
    ObjectIds m_commits;
};

// "it is a shallow clone and does not hold commit {id}".
std::string shallow_clone_message(const ObjectId& commit);

// libgit2's smart HTTP transport for `owner`'s URL, through which a server's "shallow" lines
// never reach libgit2: the commits they name are told to ShallowCuts::current() when the
// download starts.
int make_http_transport(git_transport** out, git_remote* owner);

// The references a smart server announces, read as they come: its pkt-lines passed on as they
// are, except its "shallow {id}" lines, whose commits are kept. Bytes that are no pkt-lines (a
// length that is not one) are passed on as they are from there, for libgit2 to refuse.
class AnnouncementFilter {
  public:
    // Keeps the commits it finds itself.
    AnnouncementFilter() = default;
    // Adds the commits it finds to `shallow`, which outlives it.
    explicit AnnouncementFilter(ObjectIds& shallow) : m_shallow(&shallow) {}
    AnnouncementFilter(const AnnouncementFilter&) = delete;
    AnnouncementFilter& operator=(const AnnouncementFilter&) = delete;

    // What of `bytes` (and of those held back before) can be passed on, appended to `out`; a
    // pkt-line not yet whole is held back.
    void take(std::string_view bytes, std::string& out);
    // The announcement ended: what is held back, appended to `out` as it is.
    void end(std::string& out);

    const ObjectIds& shallow() const { return *m_shallow; }

  private:
    std::string m_held;
    bool m_through = false;
    ObjectIds m_own;
    ObjectIds* m_shallow = &m_own;
};

}  // namespace tarvic::git
