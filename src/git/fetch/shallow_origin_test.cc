// The filter of a smart server's announcement of its references: whatever pieces the bytes come
// in, the "shallow" lines are kept out and their commits kept, every other line passes as it is,
// and bytes that are no pkt-lines pass untouched from where they start.
#include "git/fetch/shallow_origin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarvic::git {
namespace {

using namespace std::string_literals;

const std::string A(40, 'a');
const std::string B(40, 'b');

// `text` as a pkt-line: its length (with the four digits) in hexadecimal, then the text.
std::string pkt(const std::string& text) {
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", text.size() + 4);
    return length + text;
}

// What the filter passes on of `bytes` given in pieces of `piece` bytes, then the end; and the
// commits it kept.
std::pair<std::string, ObjectIds> filtered(const std::string& bytes, std::size_t piece) {
    AnnouncementFilter filter;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        filter.take(std::string_view(bytes).substr(at, piece), out);
    }
    filter.end(out);
    return {out, filter.shallow()};
}

TEST(AnnouncementFilter, KeepsShallowLinesOutInEveryPieceSize) {
    const std::string head = pkt("# service=git-upload-pack\n") + "0000" +
                             pkt(A + " HEAD\0multi_ack side-band-64k\n"s) +
                             pkt(A + " refs/heads/main\n") + pkt(B + " refs/heads/topic\n");
    const std::string announced = head + pkt("shallow " + A + "\n") + pkt("shallow " + B) + "0000";
    const ObjectIds both = {*ObjectId::from_hex(A), *ObjectId::from_hex(B)};
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, announced.size()}) {
        EXPECT_EQ(filtered(announced, piece), std::make_pair(head + "0000", both)) << piece;
    }
    // A repository that is no shallow clone: all passes.
    EXPECT_EQ(filtered(head + "0000", 5), std::make_pair(head + "0000", ObjectIds{}));
}

TEST(AnnouncementFilter, PassesWhatIsNoPktLineAsItIs) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string shallow = pkt("shallow " + A + "\n");
    const Case cases[] = {
        // libgit2 is left to refuse what follows, a shallow line there included.
        {"a length that is no number", "zz01" + shallow},
        {"a length of three", "0003" + shallow},
        {"the announcement cut inside a line", shallow.substr(0, 20)},
        // Only a line naming one commit is the server's cut.
        {"a shallow line naming no commit", pkt("shallow nothing\n")},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(filtered(each.bytes, 2), std::make_pair(each.bytes, ObjectIds{})) << each.name;
    }
}

}  // namespace
}  // namespace tarvic::git
