// Updates through the editor, for every kind of record, on a real project directory: no lock is
// held while the editor is open, so another writer may change or remove the record meanwhile;
// the save is then refused, the person's text kept in a private file named after the record,
// and the other writer's change left as it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include "commands/artifact.h"
#include "commands/named_records.h"
#include "commands/style.h"
#include "commands/template.h"
#include "fs/provider.h"
#include "platform/io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_project.h"

namespace tarvic::commands {
namespace {

struct Kind {
    const char* word;
    const char* name;
    const char* file;
    const char* text;
    // Runs the kind's update with the editor.
    std::function<HandlerResult(const ProjectProvider&, const Editor&)> update;
};

const Kind KINDS[] = {
    {"artifact", "TST-aaaaaa", "artifacts/task/TST-aaaaaa.md",
     "---\nid: TST-aaaaaa\ntype: task\ntitle: A\n---\n# A\n\nBody\n",
     [](const ProjectProvider& store, const Editor& editor) {
         return artifact::handle_update("TST-aaaaaa", {}, std::nullopt, false, true,
                                        OutputFormat::Human, store, editor);
     }},
    {"template", "task", "templates/task.md", "---\n---\nA task.\n",
     [](const ProjectProvider& store, const Editor& editor) {
         return template_::handle_update("task", OutputFormat::Human, store, editor);
     }},
    {"action", "run", "actions/run.md", "---\ncommand: make\n---\n",
     [](const ProjectProvider& store, const Editor& editor) {
         return ActionHandlers::handle_update("run", std::nullopt, true, OutputFormat::Human, store,
                                              editor);
     }},
    {"pipeline", "flow", "pipelines/flow.md", "---\nstages:\n- value: Todo\n---\n",
     [](const ProjectProvider& store, const Editor& editor) {
         return PipelineHandlers::handle_update("flow", std::nullopt, true, OutputFormat::Human,
                                                store, editor);
     }},
};

class RecordEditsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        style::set_enabled(false);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    fs::FsProjectProvider store() {
        auto loaded = fs::FsProjectProvider::load(m_project.dir(), m_project.dir());
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }

    tarvic::testing::TempProject m_project;
    tarvic::testing::TempDir m_runtime{"runtime"};
};

// What another writer does while the person's editor is open.
enum class Meanwhile { Nothing, Changes, Removes };

TEST_F(RecordEditsTest, ASaveAfterAnotherWriterIsRefusedAndTheTextKept) {
    for (const Kind& kind : KINDS) {
        for (const Meanwhile meanwhile :
             {Meanwhile::Nothing, Meanwhile::Changes, Meanwhile::Removes}) {
            SCOPED_TRACE(std::string(kind.word) + " " +
                         std::to_string(static_cast<int>(meanwhile)));
            m_project.write("templates/task.md", "---\n---\nA task.\n");
            m_project.write(kind.file, kind.text);
            const std::string edited = std::string(kind.text) + "Typed.\n";
            const std::string theirs = std::string(kind.text) + "Theirs.\n";
            std::string seed;
            const Editor editor = [&](std::string_view s) -> Result<std::string, CliError> {
                seed = s;
                if (meanwhile == Meanwhile::Changes) m_project.write(kind.file, theirs);
                if (meanwhile == Meanwhile::Removes)
                    std::filesystem::remove(m_project.path(kind.file));
                return edited;
            };
            const fs::FsProjectProvider s = store();
            HandlerResult result = kind.update(s, editor);
            EXPECT_FALSE(seed.empty());
            if (meanwhile == Meanwhile::Nothing) {
                ASSERT_TRUE(result.ok()) << result.error().message();
                EXPECT_NE(m_project.read(kind.file), kind.text);
                continue;
            }
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), CliError::Kind::Parse);
            const std::string prefix = m_project.path(kind.file).string() +
                                       " changed while you were editing; nothing was saved. "
                                       "Your text is in ";
            const std::string message = result.error().payload();
            ASSERT_TRUE(message.starts_with(prefix) && message.ends_with(".")) << message;
            const std::string kept =
                message.substr(prefix.size(), message.size() - prefix.size() - 1);
            const std::string stem =
                m_runtime.path().string() + "/tarvic-" + kind.word + "-" + kind.name + "-";
            EXPECT_TRUE(kept.starts_with(stem) && kept.ends_with(".md") &&
                        kept.size() == stem.size() + 6 + 3)
                << kept;
            EXPECT_EQ(platform::read_file(kept).value(), edited);
            struct stat info;
            ASSERT_EQ(::stat(kept.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            // The other writer's change stands; a removed record is not made again.
            EXPECT_EQ(m_project.read(kind.file),
                      meanwhile == Meanwhile::Changes ? theirs : std::string("<missing>"));
        }
    }
}

}  // namespace
}  // namespace tarvic::commands
