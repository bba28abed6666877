// The body editor with scripted editors: what comes back, how failures end, and that the
// temporary file stays behind only while the caller still needs it.
#include "cli/editor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/environment.h"
#include "tests/support/temp_dir.h"

namespace tarvic::cli::prompt {
namespace {

namespace stdfs = std::filesystem;

// Runs edit_body_in_editor with small shell scripts as the editor and checks the text, the error
// and the files left behind. SetUp makes a directory for temporary files and names it in TMPDIR of
// m_env; use_editor writes the script and names it in EDITOR, so it has to run before the edit.
// Passing m_env selects the overload without the terminal check, which lets the tests run
// unattended. The script lies outside tmp(), so tmp_is_empty sees only what the edit left.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directory(tmp());
        m_env.set("TMPDIR", tmp().string());
    }

    stdfs::path tmp() const { return m_root / "tmp"; }

    // An editor program: a shell script whose body runs with the file's path in "$1".
    void use_editor(const std::string& body) {
        const stdfs::path script = m_root / "editor";
        // The stream is a temporary that closes at the end of this statement. A script still open
        // for writing could not be executed on Linux ("Text file busy").
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        stdfs::permissions(script, stdfs::perms::owner_all);
        m_env.set("EDITOR", script.string());
    }

    // A file that cannot be opened reads as empty text, so comparisons with non-empty text also
    // prove that it exists.
    std::string read(const stdfs::path& path) const {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    bool tmp_is_empty() const { return stdfs::is_empty(tmp()); }

    tarvic::testing::TempDir m_temp{"editor"};
    // Initialized from m_temp, so it must be declared after it.
    stdfs::path m_root = m_temp.path();
    platform::MapEnvironment m_env;
};

TEST_F(EditorTest, AnUntouchedFileGivesTheSeedBack) {
    use_editor("exit 0");
    auto text = edit_body_in_editor("---\ncommand: \"\"\n---\n", m_env);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(text->text(), "---\ncommand: \"\"\n---\n");
    EXPECT_TRUE(text->from_editor());
}

// What the person saved stays in the editor's file until the caller has stored or kept it.
TEST_F(EditorTest, TheSavedTextStaysInItsFileUntilDiscarded) {
    use_editor("printf 'typed\\n' > \"$1\"");
    auto text = edit_body_in_editor("seed", m_env);
    ASSERT_TRUE(text.ok()) << text.error().message();
    std::vector<stdfs::path> left;
    for (const auto& entry : stdfs::directory_iterator(tmp())) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read(left[0]), "typed\n");
    EXPECT_EQ(text->text(), "typed\n");
    // Until this call the file belongs to the caller; the edit itself released it on success.
    text->discard();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(EditorTest, TheEditorGetsOnePrivateMarkdownFileSeededWithTheText) {
    const stdfs::path log = m_root / "log";
    // The script logs its argument count, the file's octal mode, its base name and its content, in
    // that order. The log is outside tmp().
    use_editor("printf '%s|%s|' \"$#\" \"$(stat -c %a \"$1\")\" > " + log.string() +
               "; basename \"$1\" >> " + log.string() + "; cat \"$1\" >> " + log.string());
    ASSERT_TRUE(edit_body_in_editor("seed\n", m_env).ok());
    const std::string seen = read(log);
    // "1|600|tarvic-edit-XXXXXX.md\nseed\n"
    ASSERT_EQ(seen.size(), std::string("1|600|tarvic-edit-XXXXXX.md\nseed\n").size()) << seen;
    // "1|600|" is 6 characters and "tarvic-edit-" 12, which makes 18. The six generated characters
    // fill positions 18 to 23 and differ on each run, so the comparison resumes at 24.
    EXPECT_EQ(seen.substr(0, 18), "1|600|tarvic-edit-");
    EXPECT_EQ(seen.substr(24), ".md\nseed\n");
}

TEST_F(EditorTest, AFileReplacedByTheEditorIsReadByItsPath) {
    // Many editors save by renaming a new file over the old one. A descriptor kept open since the
    // file's creation would still show "old"; reading by path finds the new text, with both line
    // feeds kept.
    use_editor("printf 'new\\n\\n' > \"$1.new\" && mv \"$1.new\" \"$1\"");
    auto text = edit_body_in_editor("old", m_env);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text(), "new\n\n");
    text->discard();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(EditorTest, AnEmptiedFileGivesTheEmptyText) {
    use_editor(": > \"$1\"");
    auto text = edit_body_in_editor("old", m_env);
    // Emptying the file is a successful edit, not a cancelled one.
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text(), "");
}

// An editor that fails is an error with its status, so that a script sees that nothing was saved.
TEST_F(EditorTest, AnUnsuccessfulEditorIsAnErrorWithItsStatus) {
    // The first script does save a change, yet its status still discards it. The third dies from
    // SIGTERM, signal 15, which is reported as 128 + 15 = 143.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"echo changed > \"$1\"; exit 1", "Editor exited with status 1; nothing was saved."},
        {"exit 3", "Editor exited with status 3; nothing was saved."},
        {"kill -TERM $$", "Editor exited with status 143; nothing was saved."},
    };
    for (const auto& c : cases) {
        use_editor(c.body);
        auto text = edit_body_in_editor("seed", m_env);
        ASSERT_FALSE(text.ok()) << c.body;
        EXPECT_EQ(text.error().kind(), commands::CliError::Kind::EditorFailed) << c.body;
        EXPECT_EQ(text.error().message(), c.message) << c.body;
        EXPECT_TRUE(tmp_is_empty()) << c.body;
    }
}

TEST_F(EditorTest, TheEditorValueIsOneProgramNeverSplitIntoWords) {
    // If the value were split, the program true would run and succeed; as one name it is not
    // found.
    m_env.set("EDITOR", "true --wait");
    auto text = edit_body_in_editor("seed", m_env);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(),
              "Parse error: Failed to launch editor 'true --wait': No such file or directory");
    EXPECT_TRUE(tmp_is_empty());
}

// No record can take bytes that are not text; the person's file stays, named in the error.
TEST_F(EditorTest, TextThatIsNotUtf8IsAnIoErrorNamingTheFileThatKeepsIt) {
    // Octal 377 is the byte 0xFF, which cannot occur in UTF-8.
    use_editor("printf '\\377\\n' > \"$1\"");
    auto text = edit_body_in_editor("seed", m_env);
    ASSERT_FALSE(text.ok());
    // The default-constructed iterator is the end of the range.
    const std::vector<stdfs::path> left{stdfs::directory_iterator(tmp()),
                                        stdfs::directory_iterator()};
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(
        text.error().message(),
        "I/O error: stream did not contain valid UTF-8. Your text is in " + left[0].string() + ".");
    EXPECT_EQ(read(left[0]), "\377\n");
}

TEST_F(EditorTest, AFileThatCannotBeMadeIsAnIoError) {
    // This script never runs: making the file in the missing directory fails first.
    use_editor("exit 0");
    m_env.set("TMPDIR", (m_root / "missing").string());
    auto text = edit_body_in_editor("seed", m_env);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "I/O error: No such file or directory");
}

TEST_F(EditorTest, AnEditorThatRemovesTheFileIsAnIoError) {
    // The editor exits with 0, so the error comes from reading the file back, not from the exit
    // status.
    use_editor("rm \"$1\"");
    auto text = edit_body_in_editor("seed", m_env);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "I/O error: No such file or directory");
}

}  // namespace
}  // namespace tarvic::cli::prompt
