// Updates through the editor, for every kind of record, on a real project directory: no lock is
// held while the editor is open, so another writer may change or remove the record meanwhile;
// the save is then refused (a removed record as not found), the person's text kept in a private
// file named after the record, and the other writer's change left as it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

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
    // The update's error without the editor once the record is gone.
    CliError::Kind not_found;
    const char* not_found_text;
    // Runs the kind's update with the editor.
    std::function<HandlerResult(const ProjectProvider&, const Editor&)> update;
};

const Kind KINDS[] = {
    {"artifact", "TST-aaaaaa", "artifacts/task/TST-aaaaaa.md",
     "---\nid: TST-aaaaaa\ntype: task\ntitle: A\n---\n# A\n\nBody\n",
     CliError::Kind::ArtifactNotFound,
     "Artifact 'TST-aaaaaa' not found. Check the ID and try again.",
     [](const ProjectProvider& store, const Editor& editor) {
         return artifact::handle_update("TST-aaaaaa", {}, std::nullopt, false, true,
                                        OutputFormat::Human, store, editor);
     }},
    {"template", "task", "templates/task.md", "---\n---\nA task.\n",
     CliError::Kind::TemplateNotFound, "Template 'task' not found. Check the name and try again.",
     [](const ProjectProvider& store, const Editor& editor) {
         return template_::handle_update("task", OutputFormat::Human, store, editor);
     }},
    {"action", "run", "actions/run.md", "---\ncommand: make\n---\n", CliError::Kind::ActionNotFound,
     "Action 'run' not found. Check the name and try again.",
     [](const ProjectProvider& store, const Editor& editor) {
         return ActionHandlers::handle_update("run", std::nullopt, true, OutputFormat::Human, store,
                                              editor);
     }},
    {"pipeline", "flow", "pipelines/flow.md", "---\nstages:\n- value: Todo\n---\n",
     CliError::Kind::PipelineNotFound, "Pipeline 'flow' not found. Check the id and try again.",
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
    tarvic::testing::TempDir m_drafts{"drafts"};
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
            const Editor editor = [&](std::string_view s) -> Result<EditedText, CliError> {
                seed = s;
                if (meanwhile == Meanwhile::Changes) m_project.write(kind.file, theirs);
                if (meanwhile == Meanwhile::Removes)
                    std::filesystem::remove(m_project.path(kind.file));
                return EditedText::from_editor(edited);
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
            // A record changed meanwhile is refused as such; one removed gets the error the
            // update gives without the editor.
            const bool changed = meanwhile == Meanwhile::Changes;
            EXPECT_EQ(result.error().kind(), changed ? CliError::Kind::Parse : kind.not_found);
            const std::string refusal =
                changed ? "Parse error: " + m_project.path(kind.file).string() +
                              " changed while you were editing; nothing was saved."
                        : std::string(kind.not_found_text);
            const std::string prefix = refusal + " Your text is in ";
            const std::string message = result.error().message();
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

// Every file below the directory with its text: what a command wrote shows as a difference.
std::string snapshot(const std::filesystem::path& dir) {
    std::string out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        out += file.string() + "\n";
        if (std::filesystem::is_regular_file(file)) out += platform::read_file(file).value();
    }
    return out;
}

// A command that stores what the editor gives and fails after the editor closed.
struct FailedSave {
    const char* name;
    // The file made read-only before the command runs, if any.
    const char* read_only;
    // What another program does while the editor is open.
    std::function<void(const tarvic::testing::TempProject&)> meanwhile;
    std::function<HandlerResult(const ProjectProvider&, const Editor&)> run;
    // What the person types, and the kept file's name up to its random part.
    std::string typed;
    std::string kept_stem;
    // The error's text, as a failure of a text not typed in the editor shows it.
    std::string error;
};

void write_file(const char* relative, const char* text,
                const tarvic::testing::TempProject& project) {
    project.write(relative, text);
}

// The template of the task artifacts: a status of two options.
constexpr const char* TASK_TEMPLATE =
    "---\nschema:\n  status:\n    type: text\n    options: [{value: todo}, {value: done}]\n---\nA "
    "task.\n";

HandlerResult create_task(const ProjectProvider& store, const Editor& editor) {
    return artifact::handle_create("task", "Fresh", {"status=done"}, std::nullopt, true,
                                   OutputFormat::Human, store, editor);
}

// A text the template and action readers refuse, and their error.
constexpr const char* UNREADABLE = "---\nschema: [1\n---\nbad";
constexpr const char* UNREADABLE_ERROR =
    "Parse error: Parse error: Failed to parse frontmatter: did not find expected ',' or ']' at "
    "line 3 column 1, while parsing a flow sequence at line 2 column 9";
constexpr const char* BAD_MODES = "---\nmodes: 3\n---\n";
constexpr const char* BAD_MODES_ERROR =
    "Parse error: Parse error: Failed to parse action metadata: invalid type: integer `3`, "
    "expected a map";

// A name as long as a record's file name allows but for ".md" and a few bytes.
const std::string LONG_NAME(245, 'n');

const FailedSave FAILED_SAVES[] = {
    {"artifact update, read-only record", "artifacts/task/TST-aaaaaa.md", nullptr, KINDS[0].update,
     "# A\n\nTyped.\n", "tarvic-artifact-TST-aaaaaa-",
     "Parse error: Cannot write {dir}/artifacts/task/TST-aaaaaa.md: Permission denied"},
    {"template update, read-only record", "templates/task.md", nullptr, KINDS[1].update,
     "---\n---\nTyped.\n", "tarvic-template-task-",
     "Parse error: Cannot write {dir}/templates/task.md: Permission denied"},
    {"action update, read-only record", "actions/run.md", nullptr, KINDS[2].update,
     "---\ncommand: typed\n---\n", "tarvic-action-run-",
     "Parse error: Cannot write {dir}/actions/run.md: Permission denied"},
    {"pipeline update, read-only record", "pipelines/flow.md", nullptr, KINDS[3].update,
     "---\nstages:\n- value: Typed\n---\n", "tarvic-pipeline-flow-",
     "Parse error: Cannot write {dir}/pipelines/flow.md: Permission denied"},
    {"template create, name taken meanwhile", nullptr,
     [](const auto& p) { write_file("templates/new.md", "---\n---\nTheirs.\n", p); },
     [](const ProjectProvider& store, const Editor& editor) {
         return template_::handle_create("new", OutputFormat::Human, store, editor);
     },
     "---\n---\nTyped.\n", "tarvic-template-new-",
     "Template 'new' already exists. Use 'template update' to modify it."},
    {"action create, name taken meanwhile", nullptr,
     [](const auto& p) { write_file("actions/new.md", "---\ncommand: theirs\n---\n", p); },
     [](const ProjectProvider& store, const Editor& editor) {
         return ActionHandlers::handle_create("new", std::nullopt, true, OutputFormat::Human, store,
                                              editor);
     },
     "---\ncommand: typed\n---\n", "tarvic-action-new-",
     "Action 'new' already exists. Use 'action update' to modify it."},
    {"pipeline create, name taken meanwhile", nullptr,
     [](const auto& p) {
         write_file("pipelines/new.md", "---\nstages:\n- value: Theirs\n---\n", p);
     },
     [](const ProjectProvider& store, const Editor& editor) {
         return PipelineHandlers::handle_create("new", std::nullopt, true, OutputFormat::Human,
                                                store, editor);
     },
     "---\nstages:\n- value: Typed\n---\n", "tarvic-pipeline-new-",
     "Pipeline 'new' already exists. Use 'pipeline update' to modify it."},
    {"template create of a 245-character name, taken meanwhile", nullptr,
     [](const auto& p) { p.write("templates/" + LONG_NAME + ".md", "---\n---\nTheirs.\n"); },
     [](const ProjectProvider& store, const Editor& editor) {
         return template_::handle_create(LONG_NAME, OutputFormat::Human, store, editor);
     },
     "---\n---\nTyped.\n",
     // Cut so that the kept file's whole name stays within 255 bytes.
     "tarvic-template-" + LONG_NAME.substr(0, 229) + "-",
     "Template '" + LONG_NAME + "' already exists. Use 'template update' to modify it."},
    {"artifact create, template removed meanwhile", nullptr,
     [](const auto& p) { std::filesystem::remove(p.path("templates/task.md")); }, create_task,
     "# Fresh\n\nTyped.\n", "tarvic-artifact-PRO-",
     "Parse error: Parse error: Template 'task' not found"},
    // The fields are checked against the template as it is once the editor closed.
    {"artifact create, an option removed meanwhile", nullptr,
     [](const auto& p) {
         write_file("templates/task.md",
                    "---\nschema:\n  status:\n    type: text\n    options: [{value: todo}]\n---\n",
                    p);
     },
     create_task, "# Fresh\n\nTyped.\n", "tarvic-artifact-PRO-",
     "Invalid field: Field 'status' must be one of: todo"},
    {"artifact create, a required field added meanwhile", nullptr,
     [](const auto& p) {
         write_file("templates/task.md",
                    "---\nschema:\n  status:\n    type: text\n    options: [{value: todo}, {value: "
                    "done}]\n"
                    "  owner:\n    type: text\n    required: true\n---\n",
                    p);
     },
     create_task, "# Fresh\n\nTyped.\n", "tarvic-artifact-PRO-",
     "Invalid field: Required field 'owner' is missing"},
    // A text the store would not read back is not stored.
    {"template create, a text that is no template", nullptr, nullptr,
     [](const ProjectProvider& store, const Editor& editor) {
         return template_::handle_create("new", OutputFormat::Human, store, editor);
     },
     UNREADABLE, "tarvic-template-new-", UNREADABLE_ERROR},
    {"template update, a text that is no template", nullptr, nullptr, KINDS[1].update, UNREADABLE,
     "tarvic-template-task-", UNREADABLE_ERROR},
    {"action create, a text that is no action", nullptr, nullptr,
     [](const ProjectProvider& store, const Editor& editor) {
         return ActionHandlers::handle_create("new", std::nullopt, true, OutputFormat::Human, store,
                                              editor);
     },
     BAD_MODES, "tarvic-action-new-", BAD_MODES_ERROR},
    {"action update, a text that is no action", nullptr, nullptr, KINDS[2].update, BAD_MODES,
     "tarvic-action-run-", BAD_MODES_ERROR},
};

// The text with every "{dir}" replaced by the project directory.
std::string in_project(std::string text, const tarvic::testing::TempProject& project) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
        text.replace(at, 5, project.dir().string());
    }
    return text;
}

TEST_F(RecordEditsTest, EveryFailedSaveKeepsTheTextAndWritesNothingElse) {
    const std::filesystem::path draft = m_drafts.path() / "tarvic-edit-draft.md";
    // Runs the case on a fresh project, with the text typed in the editor or given otherwise;
    // `before` is the project as the editor left it.
    const auto run = [&](const FailedSave& c, bool typed_in_editor, std::string& before) {
        std::filesystem::remove_all(m_project.dir());
        for (const Kind& kind : KINDS) m_project.write(kind.file, kind.text);
        m_project.write("templates/task.md", TASK_TEMPLATE);
        if (c.read_only)
            std::filesystem::permissions(m_project.path(c.read_only),
                                         std::filesystem::perms::owner_read);
        const Editor editor = [&](std::string_view) -> Result<EditedText, CliError> {
            if (c.meanwhile) c.meanwhile(m_project);
            before = snapshot(m_project.dir());
            if (!typed_in_editor) return EditedText::given(c.typed);
            std::ofstream(draft) << c.typed;
            return EditedText::from_editor(c.typed, draft.string());
        };
        const fs::FsProjectProvider s = store();
        // Read before the editor opens, as a command that looks at its template's fields does.
        EXPECT_EQ(s.list_templates().size(), 1u);
        return c.run(s, editor);
    };
    // Each case on its own: a failure in one leaves the others to run.
    const auto check = [&](const FailedSave& c) {
        std::string before;
        HandlerResult given = run(c, false, before);
        ASSERT_FALSE(given.ok());
        EXPECT_EQ(given.error().message(), in_project(c.error, m_project));
        EXPECT_EQ(snapshot(m_project.dir()), before);

        HandlerResult result = run(c, true, before);
        ASSERT_FALSE(result.ok());
        // The same error, of the same kind, with where the text is kept after it.
        EXPECT_EQ(result.error().kind(), given.error().kind());
        std::string prefix = given.error().message();
        if (!prefix.ends_with('.')) prefix += '.';
        prefix += " Your text is in ";
        const std::string message = result.error().message();
        ASSERT_TRUE(message.starts_with(prefix) && message.ends_with(".md.")) << message;
        const std::string kept = message.substr(prefix.size(), message.size() - prefix.size() - 1);
        EXPECT_TRUE(kept.starts_with(m_runtime.path().string() + "/" + c.kept_stem)) << kept;
        EXPECT_LE(std::filesystem::path(kept).filename().native().size(), 255u) << kept;
        EXPECT_EQ(platform::read_file(kept).value(), c.typed);
        // The text is safe in the kept file: the editor's file of it is gone.
        EXPECT_FALSE(std::filesystem::exists(draft));
        std::filesystem::remove(kept);
        EXPECT_TRUE(std::filesystem::is_empty(m_runtime.path()));
        EXPECT_EQ(snapshot(m_project.dir()), before);
    };
    for (const FailedSave& c : FAILED_SAVES) {
        SCOPED_TRACE(c.name);
        for (const auto& left : std::filesystem::directory_iterator(m_runtime.path())) {
            std::filesystem::remove(left.path());
        }
        check(c);
    }
}

// A text given as an argument that the store would not read back is refused with the reader's
// error, the old file unchanged; nothing is kept.
TEST_F(RecordEditsTest, AGivenTextThatIsNoActionIsRefused) {
    m_project.write("actions/run.md", "---\ncommand: make\n---\n");
    const fs::FsProjectProvider s = store();
    const Editor no_editor = [](std::string_view) -> Result<EditedText, CliError> {
        ADD_FAILURE() << "no editor opens";
        return err(CliError::cancelled());
    };
    const std::string text = BAD_MODES;
    for (const HandlerResult& result :
         {ActionHandlers::handle_create("new", text, false, OutputFormat::Human, s, no_editor),
          ActionHandlers::handle_update("run", text, false, OutputFormat::Human, s, no_editor)}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), BAD_MODES_ERROR);
    }
    EXPECT_EQ(m_project.read("actions/run.md"), "---\ncommand: make\n---\n");
    EXPECT_FALSE(m_project.exists("actions/new.md"));
    EXPECT_TRUE(std::filesystem::is_empty(m_runtime.path()));
}

// The editor's file goes once the text is stored, or when the edit changed nothing; a text given
// as an argument is never kept.
TEST_F(RecordEditsTest, TheEditorsFileGoesOnceTheTextIsStored) {
    m_project.write("actions/run.md", "---\ncommand: make\n---\n");
    const std::filesystem::path draft = m_drafts.path() / "tarvic-edit-draft.md";
    std::string typed;
    const Editor editor = [&](std::string_view seed) -> Result<EditedText, CliError> {
        if (typed.empty()) typed = seed;
        std::ofstream(draft) << typed;
        return EditedText::from_editor(typed, draft.string());
    };
    const fs::FsProjectProvider s = store();
    typed = "---\ncommand: typed\n---\n";
    ASSERT_TRUE(
        ActionHandlers::handle_create("new", std::nullopt, true, OutputFormat::Human, s, editor)
            .ok());
    EXPECT_EQ(m_project.read("actions/new.md"), typed);
    EXPECT_FALSE(std::filesystem::exists(draft));

    typed.clear();
    EXPECT_EQ(
        ActionHandlers::handle_update("run", std::nullopt, true, OutputFormat::Human, s, editor)
            .error()
            .kind(),
        CliError::Kind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(draft));

    auto taken = ActionHandlers::handle_create("new", std::string("---\ncommand: x\n---\n"), false,
                                               OutputFormat::Human, s, editor);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message(),
              "Action 'new' already exists. Use 'action update' to modify it.");
    EXPECT_TRUE(std::filesystem::is_empty(m_runtime.path()));
}

}  // namespace
}  // namespace tarvic::commands
