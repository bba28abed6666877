// The attach-process lookup over `ps` output: which line names the session, which terminal wins,
// and what is reported when several do.
#include "launcher/attach_tty.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "launcher/test_fakes.h"

namespace tarvic::launcher {
namespace {

using testing::capture;
using testing::FakePrograms;

// Checks the lookup at two levels. Literal listings go straight to pick_attach_tty, which needs no
// process, while find_attach_tty runs against a scripted `ps` placed in a fake environment, so
// that the search for the program, its arguments and its exit status are covered too. The
// diagnostic for several matches is read from captured standard error.
constexpr const char* PS_HEADER = "    PID TTY      ARGS\n";

TEST(AttachTtyTest, Choices) {
    struct Case {
        std::string ps;
        std::string id;
        std::optional<std::string> tty;
    };
    // The row starting with "PID" holds the needle, so it gets past the text search and is refused
    // by the column checks; the usual header does not hold it and drops out earlier. The `vim` row
    // records that the program's name plays no part in a match.
    const Case cases[] = {
        {"  120 pts/3    /usr/bin/tarvic sessions attach s1\n", "s1", "/dev/pts/3"},
        // Another session whose id starts with this one.
        {"  120 pts/3    tarvic sessions attach s10\n", "s1", std::nullopt},
        {"  120 pts/3    tarvic sessions attach s1 --verbose\r\n", "s1", "/dev/pts/3"},
        {"  120 ?        tarvic sessions attach s1\n", "s1", std::nullopt},
        {"  120 ??       tarvic sessions attach s1\n", "s1", std::nullopt},
        {"  x12 pts/3    tarvic sessions attach s1\n", "s1", std::nullopt},
        {"  +77 pts/9    tarvic sessions attach s1", "s1", "/dev/pts/9"},
        {"PID sessions attach s1\n", "s1", std::nullopt},
        {"  555 pts/1    tarvic sessions attach s1\n", "s1", std::nullopt},  // this process
        {"  120 pts/3    vim notes-on-sessions attach s1\n", "s1", "/dev/pts/3"},
        {"  120 pts/3    tarvic sessions attach with space\n", "with space", "/dev/pts/3"},
        {"  120 pts/3    tarvic sessions list\n", "s1", std::nullopt},
    };
    for (const Case& c : cases) {
        // 555 stands for this process in every row, which is why the row with that process id
        // expects no terminal.
        EXPECT_EQ(pick_attach_tty(PS_HEADER + c.ps, c.id, 555), c.tty) << c.ps;
    }
}

TEST(AttachTtyTest, SeveralMatchesTakeTheLowestProcessIdAndNameTheOthers) {
    // The lowest process id is on the middle line, so taking the first or the last line would
    // fail, and the others must be reported as 450 then 900, not in listing order.
    const std::string ps = std::string(PS_HEADER) +
                           "  900 pts/7    tarvic sessions attach ab\n"
                           "  120 pts/2    tarvic sessions attach ab\n"
                           "  450 pts/5    /bin/tarvic sessions attach ab\n";
    std::optional<std::string> tty;
    const auto out = capture([&] { tty = pick_attach_tty(ps, "ab", 1); });
    EXPECT_EQ(tty, "/dev/pts/2");
    EXPECT_EQ(out.err,
              "[launcher] find_attach_tty: 3 attach processes match session=ab; picking pid=120 "
              "tty=/dev/pts/2. Other matches: [(450, \"/dev/pts/5\"), (900, \"/dev/pts/7\")]\n");
}

TEST(AttachTtyTest, RunsPsWithItsThreeColumnsAndGivesUpWhenItFails) {
    FakePrograms fakes;
    EXPECT_EQ(find_attach_tty("s1", fakes.env()), std::nullopt);  // no ps at all

    fakes.add("ps", "printf '  PID TT ARGS\\n 4242 pts/8 tarvic sessions attach s1\\n'");
    EXPECT_EQ(find_attach_tty("s1", fakes.env()), "/dev/pts/8");
    // One recorded call is expected, since the lookup before it found no program to run.
    EXPECT_EQ(fakes.calls("ps"),
              (std::vector<std::vector<std::string>>{{"-A", "-o", "pid,tty,args"}}));

    // The output still holds a matching line, so only the exit status of 1 can lead to nullopt
    // here.
    fakes.add("ps", "printf ' 4242 pts/8 tarvic sessions attach s1\\n'; exit 1");
    EXPECT_EQ(find_attach_tty("s1", fakes.env()), std::nullopt);
}

}  // namespace
}  // namespace tarvic::launcher
