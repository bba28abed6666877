// The tool table: the 35 tools with their descriptions and parameter records, in the order they
// are registered, and the server's instructions.
#include "mcp/tools.h"

namespace tarvic::mcp {
namespace {

using enum FieldType;

// Describes the agent-facing tools as constant data: arrays of parameter rows, a named record over
// each array, and one table that ties a tool's name and description to its record and its handler.
// The pieces build on each other, so an array must stand above its record, and a record above the
// table that takes its address. Other code reaches the table through a span and the server's
// introduction through a string view. Nothing here changes at run time, and these objects live
// until the program ends, which keeps the pointers and views valid.
constexpr FieldSpec ARTIFACT_CREATE_FIELDS[] = {
    {"template_type", Text, true, "Template to use (e.g., \"task\", \"feature\", \"bug\")."},
    {"title", Text, true, "Artifact title."},
    {"fields", TextMap, false,
     "Optional field values as key-value pairs.\n"
     "Values are strings that get auto-converted: \"true\"/\"false\" become booleans,\n"
     "numeric strings become numbers, everything else stays as a string.\n"
     "For array fields (relationships, multi-select), pass comma-separated\n"
     "values: {\"features\": \"TRV-abc123,TRV-def456\"}.\n"
     "The reserved built-in `depends_on` field (a multi-valued list of\n"
     "artifact IDs this artifact depends on) is also set this way:\n"
     "{\"depends_on\": \"TRV-abc123,TRV-def456\"}."},
    {"body", Text, false, "Optional markdown body content."},
};
// A row reads name, value type, required or not, and the text for the agent. A create call must
// therefore bring template_type and title, and may leave out fields and body. The array is passed
// without a count, so a row added to it joins the record with no other edit.
constexpr RecordSpec ARTIFACT_CREATE{
    "ArtifactCreateParams", "Parameters for the `artifact_create` tool.", ARTIFACT_CREATE_FIELDS};

// The id is not required because the text promises to infer it: on branch artifact/TRV-abc123 it
// is TRV-abc123. Adjacent literals are joined with nothing between them, so each line break has to
// be written as \n. Without the one after "from the", the agent would read "thecurrent".
constexpr FieldSpec ARTIFACT_GET_FIELDS[] = {
    {"id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or from a CWD inside\n"
     "`<code_root>/.worktrees/<id>/` when omitted."},
};
constexpr RecordSpec ARTIFACT_GET{"ArtifactGetParams", "Parameters for the `artifact_get` tool.",
                                  ARTIFACT_GET_FIELDS};

// None of the three rows is marked required, yet the tool's entry in the table asks for at least
// one of fields and body. A flag speaks for a single parameter and cannot say "one of these two",
// so that rule stands in the description and the rows alone do not enforce it.
constexpr FieldSpec ARTIFACT_UPDATE_FIELDS[] = {
    {"id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or `.worktrees/<id>/` directory."},
    {"fields", TextMap, false,
     "Fields to update as key-value pairs. Values are strings that get\n"
     "auto-converted: \"true\"/\"false\" become booleans, numeric strings\n"
     "become numbers, everything else stays as a string.\n"
     "For array fields (relationships, multi-select), pass comma-separated\n"
     "values: {\"features\": \"TRV-abc123,TRV-def456\"}.\n"
     "The reserved built-in `depends_on` field (multi-valued list of artifact\n"
     "IDs) is set the same way: {\"depends_on\": \"TRV-abc123,TRV-def456\"}. An\n"
     "edit that would create a dependency cycle is rejected.\n"
     "Example: {\"status\": \"In Progress\", \"priority\": \"High\"}."},
    {"body", Text, false,
     "Full markdown body to replace the artifact's content (everything below\n"
     "the frontmatter). Frontmatter is preserved and the H1 title stays\n"
     "synced. Can be combined with `fields` to update both in one call."},
};
// The fields parameter is a TextMap both here and in create, so a list travels as one string: two
// dependencies are sent as "TRV-abc123,TRV-def456", not as a JSON array. Both texts spell out the
// conversion rules, so a change to those rules has to be made in both places.
constexpr RecordSpec ARTIFACT_UPDATE{
    "ArtifactUpdateParams", "Parameters for the `artifact_update` tool.", ARTIFACT_UPDATE_FIELDS};

// An empty new_string is a real value that means deletion, which is why the row is required:
// leaving it out would not tell a deletion from a forgotten argument. As the texts describe it,
// with a body of "a b a" and an old_string of "a", the default call is refused because the text
// occurs twice, while replace_all set to true changes both.
constexpr FieldSpec ARTIFACT_BODY_EDIT_FIELDS[] = {
    {"id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or `.worktrees/<id>/` directory."},
    {"old_string", Text, true, "The exact text to find in the artifact body."},
    {"new_string", Text, true, "The replacement text (use empty string to delete)."},
    {"replace_all", Flag, false,
     "Replace all occurrences instead of requiring a unique match. Default: false."},
};
constexpr RecordSpec ARTIFACT_BODY_EDIT{"ArtifactBodyEditParams",
                                        "Parameters for the `artifact_body_edit` tool.",
                                        ARTIFACT_BODY_EDIT_FIELDS};

// The two sources of an inferred id, the artifact's branch and its worktree, are also the two
// grounds on which the tool's table entry says it refuses to delete. A delete that is meant to
// succeed therefore needs working on the artifact to be stopped first, and then an explicit id.
constexpr FieldSpec ARTIFACT_DELETE_FIELDS[] = {
    {"id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or `.worktrees/<id>/` directory.\n"
     "Note: when run from inside the artifact's own worktree, the call\n"
     "will fail the active-worktree check by design."},
};
constexpr RecordSpec ARTIFACT_DELETE{
    "ArtifactDeleteParams", "Parameters for the `artifact_delete` tool.", ARTIFACT_DELETE_FIELDS};

// A row has no place for a default, so 50 and 0 appear only in the text and must be kept in step
// with the handler by hand. Offset 50 with limit 50 asks for results 51 to 100. The field_filters
// example is split inside its JSON after a trailing space, and the two literals join to
// "priority": "High".
constexpr FieldSpec ARTIFACT_SEARCH_FIELDS[] = {
    {"query", Text, false,
     "Text to search for in artifact titles, body content, and IDs (case-insensitive)."},
    {"template_type", Text, false,
     "Filter results to a specific artifact type (e.g. \"feature\", \"task\", \"bug\")."},
    {"field_filters", TextMap, false,
     "Filter by field values. Keys are field names, values are expected values.\n"
     "All filters are AND-combined. Example: {\"status\": \"Done\", \"priority\": "
     "\"High\"}"},
    {"limit", U32, false, "Maximum number of results to return. Defaults to 50."},
    {"offset", U32, false, "Number of results to skip before returning. Defaults to 0."},
};
// No parameter of a search is required, so an empty call is a valid shape and asks for the first
// results without narrowing them. Each filter that is given narrows further: type "bug" with
// status "Done" asks only for bugs that are done.
constexpr RecordSpec ARTIFACT_SEARCH{
    "ArtifactSearchParams", "Parameters for the `artifact_search` tool.", ARTIFACT_SEARCH_FIELDS};

// Leaving out artifact_id widens the call to the comments of all artifacts. This differs from the
// add tool below, where the same name is inferred from the branch or worktree, so an agent working
// inside an artifact's worktree must still pass the id here to narrow the list.
constexpr FieldSpec COMMENT_LIST_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID to list comments for. If omitted, lists all comments."},
};
// The constant and the record name lack the artifact_ prefix that the tool's own name carries, and
// the other four comment records follow the same pattern. The table entry is what joins the two,
// so a search for the tool's name finds this record only through its description.
constexpr RecordSpec COMMENT_LIST{
    "CommentListParams", "Parameters for the `artifact_comment_list` tool.", COMMENT_LIST_FIELDS};

// Only body is required. The target can be inferred and the author has a fallback, but nothing
// could stand in for the comment's text.
constexpr FieldSpec COMMENT_ADD_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID to add a comment to (e.g., TRV-abc123). Optional —\n"
     "inferred from the current `artifact/<id>` branch or\n"
     "`.worktrees/<id>/` directory."},
    {"body", Text, true, "The comment text/body."},
    {"author", Text, false, "Author identifier. Defaults to \"mcp-agent\" if not provided."},
};
constexpr RecordSpec COMMENT_ADD{
    "CommentAddParams", "Parameters for the `artifact_comment_add` tool.", COMMENT_ADD_FIELDS};

// The comment_id is required and no inference is offered, because a branch or worktree can point
// to an artifact but not to one of its comment threads. The author's fallback, "mcp-agent", is
// written out here and in the add tool, so the two texts have to change together.
constexpr FieldSpec COMMENT_REPLY_FIELDS[] = {
    {"comment_id", Text, true, "The comment ID to reply to."},
    {"body", Text, true, "The reply text/body."},
    {"author", Text, false, "Author identifier. Defaults to \"mcp-agent\" if not provided."},
};
constexpr RecordSpec COMMENT_REPLY{"CommentReplyParams",
                                   "Parameters for the `artifact_comment_reply` tool.",
                                   COMMENT_REPLY_FIELDS};

// The session_id ties the claim to a session, which by the text is what lets the claim be released
// when that session exits. The note is shown to people, so its row is mostly guidance with good
// and weak examples, and editing it changes what agents write. A literal holding a bare \n follows
// a line that already ends in one, and together they make the blank line between paragraphs.
constexpr FieldSpec COMMENT_CLAIM_FIELDS[] = {
    {"comment_id", Text, true, "The comment ID the agent is starting work on."},
    {"session_id", Text, true,
     "The agent's session ID. The Tarvic UI uses this to show a \"being\n"
     "addressed\" spinner on the comment and to auto-release the claim\n"
     "when the session exits.\n"
     "\n"
     "Your session ID is provided in your initial prompt. Pass it here\n"
     "verbatim. If you don't have one, pass any stable identifier for\n"
     "your current run."},
    {"note", Text, false,
     "Short free-text note describing **the work you're about to do** —\n"
     "not the ingestion step. Rendered in the UI next to the spinner so\n"
     "the user sees the actual task in flight without having to follow\n"
     "the session. Keep it under ~60 characters. Cleared automatically\n"
     "when you reply or the claim is released.\n"
     "\n"
     "Good notes describe the specific work:\n"
     "- \"Rewriting the migration to drop-before-create\"\n"
     "- \"Adding a null check in the validator\"\n"
     "- \"Running the test suite to reproduce\"\n"
     "- \"Updating the caching doc section\"\n"
     "\n"
     "Weak notes describe the act of reading — avoid these:\n"
     "- \"Reading the comment\" / \"Reading the diff\" (generic, content-free)\n"
     "- \"Looking at this\" / \"Checking it out\" (same)\n"
     "\n"
     "When responding to a nudge (`[comment-added] <id> on <artifact> —\n"
     "\"<preview>\"`), use the quoted preview to pick a meaningful note\n"
     "in the same roundtrip. The preview tells you what the comment is\n"
     "about, so the note should reflect what you plan to do about it."},
};
// A claim is meant to come before a reply, and again before each later reply, since the table
// entries say that a successful reply releases it. The note is left out of the required set, so an
// agent can claim first even when it has nothing to say about its plan.
constexpr RecordSpec COMMENT_CLAIM{"CommentClaimParams",
                                   "Parameters for the `artifact_comment_claim` tool.",
                                   COMMENT_CLAIM_FIELDS};

// No session_id is asked for, although a claim may be held on the comment: the claim tool's entry
// says that resolving clears it, so the caller does not have to release it first.
constexpr FieldSpec COMMENT_RESOLVE_FIELDS[] = {
    {"comment_id", Text, true, "The comment ID to mark as resolved."},
};
constexpr RecordSpec COMMENT_RESOLVE{"CommentResolveParams",
                                     "Parameters for the `artifact_comment_resolve` tool.",
                                     COMMENT_RESOLVE_FIELDS};

// Both rows are optional on their own, but one of them has to be given. As with the update tool,
// the flags cannot express this and only the text says it. With artifact_id set to a task's id,
// the lookup goes from the artifact to its type, "task", and then to that template.
constexpr FieldSpec TEMPLATE_GET_FIELDS[] = {
    {"name", Text, false,
     "The template name (e.g., \"task\", \"feature\", \"bug\").\n"
     "Either `name` or `artifact_id` must be provided."},
    {"artifact_id", Text, false,
     "Look up the template by artifact ID instead of name.\n"
     "Resolves the artifact's type and returns its template."},
};
constexpr RecordSpec TEMPLATE_GET{"TemplateGetParams", "Parameters for the `template_get` tool.",
                                  TEMPLATE_GET_FIELDS};

// A tool without parameters passes an empty list in place. There is no empty array to name,
// because C++ does not allow an array of zero length.
constexpr RecordSpec TEMPLATE_LIST{
    "TemplateListParams", "Parameters for the `template_list` tool.", {}};

// Here the name is required and there is no lookup by artifact, unlike in the get tool. Such a
// lookup could not help: the tool fails while artifacts of the type exist, and an artifact used to
// find the template would be one of them.
constexpr FieldSpec TEMPLATE_DELETE_FIELDS[] = {
    {"name", Text, true, "The template name (e.g., \"task\", \"feature\", \"bug\")."},
};
constexpr RecordSpec TEMPLATE_DELETE{
    "TemplateDeleteParams", "Parameters for the `template_delete` tool.", TEMPLATE_DELETE_FIELDS};

// Even a tool that takes nothing has a record of its own, so its table entry has an address to
// point to like the others, and no entry in the table carries a null record.
constexpr RecordSpec ACTION_LIST{"ActionListParams", "Parameters for the `action_list` tool.", {}};

// The get and delete tools for actions both take a single name, yet each has its own array. A
// parameter can then be added to one of them without appearing in the other's record.
constexpr FieldSpec ACTION_GET_FIELDS[] = {
    {"name", Text, true, "The action name (e.g., \"respond\", \"review\")."},
};
constexpr RecordSpec ACTION_GET{"ActionGetParams", "Parameters for the `action_get` tool.",
                                ACTION_GET_FIELDS};

// The name is passed separately from the content, and both are required. The content is the whole
// document: the frontmatter with command, display and forward, followed by the body that serves as
// the system prompt.
constexpr FieldSpec ACTION_CREATE_FIELDS[] = {
    {"name", Text, true, "The action name (e.g., \"respond\", \"review\")."},
    {"content", Text, true, "Full markdown content (frontmatter + body) for the action."},
};
constexpr RecordSpec ACTION_CREATE{"ActionCreateParams", "Parameters for the `action_create` tool.",
                                   ACTION_CREATE_FIELDS};

// The content replaces what was there; it is not merged into it. An agent that wants to change one
// line of the body has to send the frontmatter again as well, so it would normally read the action
// with action_get, edit that text and send all of it. The name only selects the action, and
// changing it is the rename tool's task.
constexpr FieldSpec ACTION_UPDATE_FIELDS[] = {
    {"name", Text, true, "The action name (e.g., \"respond\", \"review\")."},
    {"content", Text, true,
     "Full markdown content (frontmatter + body) to replace the action's content."},
};
constexpr RecordSpec ACTION_UPDATE{"ActionUpdateParams", "Parameters for the `action_update` tool.",
                                   ACTION_UPDATE_FIELDS};

// The name has no fallback and is not inferred, so a delete names its target explicitly.
constexpr FieldSpec ACTION_DELETE_FIELDS[] = {
    {"name", Text, true, "The action name (e.g., \"respond\", \"review\")."},
};
constexpr RecordSpec ACTION_DELETE{"ActionDeleteParams", "Parameters for the `action_delete` tool.",
                                   ACTION_DELETE_FIELDS};

// The keys are old_name and new_name, not name as in the other action tools, because two names
// have to be told apart. A pair that differs only in case, such as "respond" and "Respond", is a
// valid request; the table entry promises that it works on file systems that ignore case.
constexpr FieldSpec ACTION_RENAME_FIELDS[] = {
    {"old_name", Text, true, "The current action name."},
    {"new_name", Text, true, "The new action name."},
};
constexpr RecordSpec ACTION_RENAME{"ActionRenameParams", "Parameters for the `action_rename` tool.",
                                   ACTION_RENAME_FIELDS};

// There is no parameter for leaving out broken pipelines. They are listed with the rest and marked
// by load_error, so the caller has to look at that member before relying on one.
constexpr RecordSpec PIPELINE_LIST{
    "PipelineListParams", "Parameters for the `pipeline_list` tool.", {}};

// Pipelines are selected by id, while actions and templates are selected by name. These strings
// are the parameter names that agents are told to use, so renaming one changes the tool's
// interface and not just this source.
constexpr FieldSpec PIPELINE_GET_FIELDS[] = {
    {"id", Text, true, "The pipeline id (filename basename, e.g. \"standard\")."},
};
constexpr RecordSpec PIPELINE_GET{"PipelineGetParams", "Parameters for the `pipeline_get` tool.",
                                  PIPELINE_GET_FIELDS};

// This row says only that the content is frontmatter and body. The accepted stages, steps and
// modes are described in the tool's table entry, which the update tool's entry refers to instead
// of repeating, so a change in that format is described in one place.
constexpr FieldSpec PIPELINE_CREATE_FIELDS[] = {
    {"id", Text, true, "The pipeline id (filename basename, e.g. \"standard\")."},
    {"content", Text, true, "Full markdown content (YAML frontmatter + body) for the pipeline."},
};
constexpr RecordSpec PIPELINE_CREATE{
    "PipelineCreateParams", "Parameters for the `pipeline_create` tool.", PIPELINE_CREATE_FIELDS};

// The whole document is replaced and is checked as strictly as on creation. The content text is
// one sentence split over two literals, and the space that ends the first keeps "pipeline's" and
// "content." apart.
constexpr FieldSpec PIPELINE_UPDATE_FIELDS[] = {
    {"id", Text, true, "The pipeline id (filename basename, e.g. \"standard\")."},
    {"content", Text, true,
     "Full markdown content (YAML frontmatter + body) to replace the pipeline's "
     "content."},
};
constexpr RecordSpec PIPELINE_UPDATE{
    "PipelineUpdateParams", "Parameters for the `pipeline_update` tool.", PIPELINE_UPDATE_FIELDS};

// Only the id is taken. In contrast to the template tool, the table entry for this one mentions no
// refusal while the pipeline is still in use.
constexpr FieldSpec PIPELINE_DELETE_FIELDS[] = {
    {"id", Text, true, "The pipeline id (filename basename, e.g. \"standard\")."},
};
constexpr RecordSpec PIPELINE_DELETE{
    "PipelineDeleteParams", "Parameters for the `pipeline_delete` tool.", PIPELINE_DELETE_FIELDS};

// A rename changes the pipeline's id and nothing that refers to it. After "standard" becomes
// "basic", an artifact or template that names "standard" still does so and no longer finds its
// pipeline, so the caller has to update those references separately.
constexpr FieldSpec PIPELINE_RENAME_FIELDS[] = {
    {"old_id", Text, true, "The current pipeline id."},
    {"new_id", Text, true, "The new pipeline id."},
};
constexpr RecordSpec PIPELINE_RENAME{
    "PipelineRenameParams", "Parameters for the `pipeline_rename` tool.", PIPELINE_RENAME_FIELDS};

// The message is required because this tool exists to make a commit, whereas the sync tool below
// can run without one. Since the trailer is appended automatically, a caller that writes its own
// Artifact-Id line into the message would be repeating it.
constexpr FieldSpec ARTIFACT_COMMIT_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or from a CWD inside\n"
     "`<code_root>/.worktrees/<id>/`. Pass explicitly when calling from\n"
     "outside an artifact-scoped context."},
    {"message", Text, true,
     "Commit message. The tool appends an `Artifact-Id:` trailer\n"
     "automatically so commits stay linked back to the artifact."},
};
constexpr RecordSpec ARTIFACT_COMMIT{
    "ArtifactCommitParams", "Parameters for the `artifact_commit` tool.", ARTIFACT_COMMIT_FIELDS};

// The message also works as a switch. With one, pending changes are staged and committed before
// the fetch, rebase and push; without one, the commit step is left out. The id text leans on the
// wording for artifact_commit instead of repeating the rule, so that row has to keep the full
// explanation.
constexpr FieldSpec ARTIFACT_SYNC_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Same inference as\n"
     "`artifact_commit` when omitted."},
    {"message", Text, false,
     "Commit message for any pending local changes. When omitted,\n"
     "`artifact_sync` runs as pull-then-push only — useful when there\n"
     "are no local changes but you want to pick up remote rewrites."},
};
constexpr RecordSpec ARTIFACT_SYNC{"ArtifactSyncParams", "Parameters for the `artifact_sync` tool.",
                                   ARTIFACT_SYNC_FIELDS};

// The git_ tools take a repository path where the artifact_ tools take an artifact id. They act on
// whatever repository the path names and need no artifact, which is why the trailer and the
// artifact lookup play no part in them.
constexpr FieldSpec GIT_STATUS_FIELDS[] = {
    {"repo_path", Text, false,
     "Path to the repository to inspect. When omitted, the project's\n"
     "code root is used."},
};
constexpr RecordSpec GIT_STATUS{"GitStatusParams", "Parameters for the `git_status` tool.",
                                GIT_STATUS_FIELDS};

// The state is asked for by artifact and not by path, so the call makes sense even when the
// artifact has no branch or worktree yet: whether the branch exists is one of the things reported.
constexpr FieldSpec ARTIFACT_STATUS_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or `.worktrees/<id>/` directory."},
};
constexpr RecordSpec ARTIFACT_STATUS{
    "ArtifactStatusParams", "Parameters for the `artifact_status` tool.", ARTIFACT_STATUS_FIELDS};

// With no row required, an empty call made from the artifact's branch is complete. For a feature
// titled "Dark mode" the text promises the title "feature: Dark mode", a body holding only the
// trailer, and main as the base. A body that the caller supplies gets the trailer as well, because
// the link from the pull request back to the artifact depends on it.
constexpr FieldSpec ARTIFACT_PR_CREATE_FIELDS[] = {
    {"artifact_id", Text, false,
     "The artifact ID (e.g., TRV-abc123). Optional — inferred from the\n"
     "current `artifact/<id>` branch or `.worktrees/<id>/` directory."},
    {"title", Text, false,
     "Pull request title. Optional — when omitted, defaults to\n"
     "`<templateType>: <artifact title>` derived from the artifact.\n"
     "Agents should usually pass a richer, summary-style title rather\n"
     "than relying on the auto-derived one when they have one."},
    {"body", Text, false,
     "Pull request body (markdown). Defaults to a one-line\n"
     "`Artifact-Id:` trailer. The trailer is always appended to a\n"
     "caller-supplied body so the daemon can associate the PR with the\n"
     "artifact regardless of what the agent wrote."},
    {"base", Text, false, "Base branch to merge into. Defaults to `main`."},
};
// These parameters cannot express the precondition that the branch is already on origin. The table
// entry carries it, along with the needs_push status that comes back when commits are still
// unpushed, so an agent has to check the status and not take every answer for a created pull
// request.
constexpr RecordSpec ARTIFACT_PR_CREATE{"ArtifactPrCreateParams",
                                        "Parameters for the `artifact_pr_create` tool.",
                                        ARTIFACT_PR_CREATE_FIELDS};

// The file_path changes the shape of the answer and not only its scope: without it the caller gets
// a list of files with counts, with it the hunks and lines of that one file. Leaving out head
// means the working directory, not HEAD, so base "main" alone also takes in uncommitted changes,
// while base "main" with head "HEAD" compares commits only.
constexpr FieldSpec GIT_DIFF_FIELDS[] = {
    {"repo_path", Text, false,
     "Path to the repository to diff. When omitted, the project's code\n"
     "root is used."},
    {"base", Text, false,
     "Base ref to diff from (commit hash, branch name, tag). Defaults\n"
     "to `HEAD` — i.e. the most useful \"what's changed locally\" view."},
    {"head", Text, false,
     "Head ref to diff to. When omitted, the working directory is used,\n"
     "so the default `(base=HEAD, head=working)` shows uncommitted\n"
     "changes. Pass an explicit ref to diff between two commits."},
    {"file_path", Text, false,
     "Optional file path. When provided, returns the full diff (hunks +\n"
     "lines) for that one file. When omitted, returns the list of\n"
     "changed files between `base` and `head` with per-file\n"
     "addition/deletion counts."},
};
constexpr RecordSpec GIT_DIFF{"GitDiffParams", "Parameters for the `git_diff` tool.",
                              GIT_DIFF_FIELDS};

// Setting force to true skips the check for divergence, as the table entry says, so commits that
// exist only on origin can be overwritten and no "diverged" status warns of it. The branch is not
// a parameter: the one checked out in the chosen repository is pushed.
constexpr FieldSpec GIT_PUSH_FIELDS[] = {
    {"repo_path", Text, false,
     "Path to the repository to push. When omitted, the project's code\n"
     "root is used."},
    {"force", Flag, false,
     "Force-push regardless of divergence. When `false`/omitted, the\n"
     "tool auto-force-pushes when the local branch was rewritten\n"
     "(ahead AND behind) and falls back to a normal fast-forward push\n"
     "otherwise."},
};
constexpr RecordSpec GIT_PUSH{"GitPushParams", "Parameters for the `git_push` tool.",
                              GIT_PUSH_FIELDS};

// There is no row for the files that were resolved, because the tool stages everything it finds.
// The conflicts must be settled on disk before the call, since a file that still holds conflict
// markers would be staged like any other. One call may stop at the next conflict, so the caller
// repeats it until the status is ok.
constexpr FieldSpec GIT_REBASE_CONTINUE_FIELDS[] = {
    {"repo_path", Text, false,
     "Path to the repository whose paused rebase should be continued.\n"
     "When omitted, the project's code root is used."},
};
constexpr RecordSpec GIT_REBASE_CONTINUE{"GitRebaseContinueParams",
                                         "Parameters for the `git_rebase_continue` tool.",
                                         GIT_REBASE_CONTINUE_FIELDS};

// The parameter is the same as for continuing, but the arrays stay separate because each text says
// what happens to the rebase. Aborting when none is in progress counts as success, so a caller can
// use it for cleanup without asking for the status first.
constexpr FieldSpec GIT_REBASE_ABORT_FIELDS[] = {
    {"repo_path", Text, false,
     "Path to the repository whose in-progress rebase should be aborted.\n"
     "When omitted, the project's code root is used."},
};
constexpr RecordSpec GIT_REBASE_ABORT{
    "GitRebaseAbortParams", "Parameters for the `git_rebase_abort` tool.", GIT_REBASE_ABORT_FIELDS};

// An entry holds the tool's name, its description, the address of its record and its handler. All
// records share one type and all handlers fit the same member, so the compiler accepts a wrong
// pairing, such as the record for action_get beside the handler for action_delete; check the three
// names together when adding an entry. Descriptions are single paragraphs: their literals end in a
// space where the field texts use \n, and a dropped space fuses two words. Agents choose tools and
// plan the order of calls from these texts, so they must follow the handlers' behaviour.
constexpr ToolSpec TOOLS[] = {
    {"artifact_create",
     "Create a new artifact from a template. Returns the created artifact with its "
     "generated ID, type, title, fields, and body.",
     &ARTIFACT_CREATE, tools::artifact_create},
    {"artifact_get",
     "Get a full artifact by ID. Returns JSON with id, type, title, fields, and body.",
     &ARTIFACT_GET, tools::artifact_get},
    {"artifact_update",
     "Update frontmatter fields on an artifact. Takes an artifact ID and a fields "
     "object of key-value pairs. Validates values against the template schema before "
     "writing. Can also update the markdown body content by providing a `body` string. "
     "At least one of `fields` or `body` must be provided.",
     &ARTIFACT_UPDATE, tools::artifact_update},
    {"artifact_body_edit",
     "Perform a targeted string replacement in an artifact's markdown body. Finds "
     "`old_string` in the body and replaces it with `new_string`. By default, "
     "`old_string` must be unique — if it appears more than once, set `replace_all: "
     "true`. Returns a diff of the changes. Use this for small edits instead of "
     "replacing the full body via `artifact_update`.",
     &ARTIFACT_BODY_EDIT, tools::artifact_body_edit},
    {"artifact_delete",
     "Delete an artifact and all of its comments. This is destructive — there is no "
     "undo. Refuses to delete when the artifact has an active worktree at "
     "`<code_root>/.worktrees/<id>/` or a local `artifact/<id>` branch; in that case "
     "the user (or agent) must run `tarvic artifact stop-working <id>` first. Returns "
     "JSON with the deleted artifact's id, title, type, and the number of comment "
     "threads removed alongside it. Calling this tool IS the confirmation — there is "
     "no extra confirmation flag.",
     &ARTIFACT_DELETE, tools::artifact_delete},
    {"artifact_search",
     "Search for artifacts by text query, type filter, and/or field filters. Returns a "
     "summary list with id, type, title, status, and snippet for each match. All "
     "filters are AND-combined.",
     &ARTIFACT_SEARCH, tools::artifact_search},
    {"artifact_comment_list",
     "List comments on an artifact. Pass artifact_id to filter by artifact, or omit to "
     "list all comments. Returns JSON array of comment threads with replies.",
     &COMMENT_LIST, tools::comment_list},
    {"artifact_comment_add",
     "Add a new comment to an artifact. Takes an artifact_id and body text. Returns "
     "the created comment with its generated ID.",
     &COMMENT_ADD, tools::comment_add},
    {"artifact_comment_reply",
     "Reply to an existing comment thread. Takes a comment_id and body text. Returns "
     "the created reply with its generated ID. Call `artifact_comment_claim` on the "
     "same `comment_id` first so the UI shows the 'being addressed' spinner while you "
     "work — this applies every time, including follow-up replies on threads you've "
     "already worked (the previous claim auto-released on your last reply). The claim "
     "on this reply also auto-releases once this call succeeds.",
     &COMMENT_REPLY, tools::comment_reply},
    {"artifact_comment_claim",
     "Claim a comment for the agent's current session and fetch it in one call. "
     "Returns { claimed: true, comment: CommentThread } — the full comment object, so "
     "you don't need a separate list/get. Stamps a `processing_by` marker so the UI "
     "shows a spinner and so that if multiple sessions are listening, only one works "
     "on a given comment. Pass the `session_id` given to you in your initial prompt, "
     "and optionally a short `note` describing what you're doing (shown next to the "
     "spinner). Claims are auto-cleared when you reply to or resolve the comment, or "
     "when your session exits.",
     &COMMENT_CLAIM, tools::comment_claim},
    {"artifact_comment_resolve",
     "Mark a comment thread as resolved. Takes a comment_id. Returns confirmation JSON.",
     &COMMENT_RESOLVE, tools::comment_resolve},
    {"template_get",
     "Get a template by name or by artifact ID. Provide either `name` (the template "
     "type name) or `artifact_id` (to look up which template an artifact uses). "
     "Returns JSON with name, display, schema, and body.",
     &TEMPLATE_GET, tools::template_get},
    {"template_list",
     "List all templates. Returns JSON array of template summaries (name, display, "
     "schema, body).",
     &TEMPLATE_LIST, tools::template_list},
    {"template_delete", "Delete a template. Fails if artifacts of this type exist.",
     &TEMPLATE_DELETE, tools::template_delete},
    {"action_list",
     "List all actions. Returns JSON array of action summaries (name, command, "
     "display, forward, body).",
     &ACTION_LIST, tools::action_list},
    {"action_get",
     "Get an action by name. Returns JSON with name, command, display properties, "
     "forward events, and body content.",
     &ACTION_GET, tools::action_get},
    {"action_create",
     "Create a new action. Takes a name and full markdown content (YAML frontmatter "
     "with command/display/forward fields + markdown body for the system prompt). "
     "Returns confirmation JSON.",
     &ACTION_CREATE, tools::action_create},
    {"action_update",
     "Update an existing action. Takes a name and full markdown content (YAML "
     "frontmatter + body) to replace the action's content. Returns confirmation JSON.",
     &ACTION_UPDATE, tools::action_update},
    {"action_delete", "Delete an action by name. Returns confirmation JSON.", &ACTION_DELETE,
     tools::action_delete},
    {"action_rename",
     "Rename an action. Takes the current name and the new name. Handles case-only "
     "renames correctly on case-insensitive filesystems. Returns confirmation JSON.",
     &ACTION_RENAME, tools::action_rename},
    {"pipeline_list",
     "List all pipelines. Returns JSON array of pipeline summaries (id, stages, "
     "display, load_error, body). A pipeline with a `load_error` failed validation and "
     "is broken — fix it before relying on it.",
     &PIPELINE_LIST, tools::pipeline_list},
    {"pipeline_get",
     "Get a pipeline by id (filename basename). Returns JSON with id, stages, display "
     "properties, load_error, and body content. A non-null `load_error` means the "
     "on-disk pipeline is invalid.",
     &PIPELINE_GET, tools::pipeline_get},
    {"pipeline_create",
     "Create a new pipeline. Takes an id (filename basename) and full markdown "
     "content. Frontmatter shape: `stages:` is an ordered list; each stage has a "
     "`value:` (matches the artifact's `stage:` frontmatter) and an optional "
     "`on_enter:` list of steps that run when an artifact advances into that stage. "
     "Each step has a `mode:` — one of `run-action` (requires `action: <action-id>`), "
     "`start-working`, `stop-working`, `create-pr` — plus optional `needs: "
     "[<step-id>]` to order steps within the stage (a step's id defaults to its action "
     "name or mode name). Optional `display:` (icon, color) on the pipeline and "
     "per-stage. Content is hard-rejected if it fails validation (cycles in `needs:`, "
     "dangling `needs:`, duplicate stage values, or duplicate step ids). Returns "
     "confirmation JSON.",
     &PIPELINE_CREATE, tools::pipeline_create},
    {"pipeline_update",
     "Update an existing pipeline. Takes an id and full markdown content (YAML "
     "frontmatter + body) to replace the pipeline's content. Same frontmatter shape "
     "and hard-reject validation as pipeline_create. Returns confirmation JSON.",
     &PIPELINE_UPDATE, tools::pipeline_update},
    {"pipeline_delete", "Delete a pipeline by id. Returns confirmation JSON.", &PIPELINE_DELETE,
     tools::pipeline_delete},
    {"pipeline_rename",
     "Rename a pipeline. Takes the current id and the new id. Handles case-only "
     "renames correctly on case-insensitive filesystems. Does NOT rewrite "
     "artifacts/templates that reference the old id — they become stranded. Returns "
     "confirmation JSON.",
     &PIPELINE_RENAME, tools::pipeline_rename},
    {"artifact_commit",
     "Commit all changes in the artifact's worktree with an `Artifact-Id:` trailer. "
     "The artifact branch must be checked out. `artifact_id` is optional when run from "
     "inside the artifact's branch or its `.worktrees/<id>/` directory. Returns JSON "
     "with the new commit hash.",
     &ARTIFACT_COMMIT, tools::artifact_commit},
    {"artifact_sync",
     "Sync the artifact's branch: stage + commit (when message provided) + fetch + "
     "rebase + push, force-pushing if the local branch was rewritten. This is the "
     "right pre-PR pipeline — call it (or `git_push`) before `artifact_pr_create` so "
     "the branch is up on origin. `artifact_id` is optional when run from inside the "
     "artifact's branch or `.worktrees/<id>/` directory. Returns one of three "
     "statuses: `ok` (sync completed), `conflicts_detected` (rebase paused on "
     "conflicts — resolve and rerun), or an error.",
     &ARTIFACT_SYNC, tools::artifact_sync},
    {"git_status",
     "Get the git status of a repository: current branch, ahead/behind counts vs "
     "`origin`, list of uncommitted file changes, whether a rebase is in progress, and "
     "whether a remote is configured. `repo_path` is optional — when called from "
     "inside `<code_root>/.worktrees/<id>/` the worktree is targeted automatically, "
     "otherwise defaults to the project's code root.",
     &GIT_STATUS, tools::git_status},
    {"artifact_status",
     "Get a one-shot summary of an artifact's git state — branch existence, worktree "
     "path, ahead/behind counts vs base and origin, uncommitted change count, stash "
     "count, rebase-in-progress flag, in-memory check for `would conflict if merged "
     "into base today`, and the last commit's hash + subject. `artifact_id` is "
     "optional when run from inside the artifact's branch or `.worktrees/<id>/` "
     "directory. Useful as the first call when triaging or before deciding what to do "
     "next.",
     &ARTIFACT_STATUS, tools::artifact_status},
    {"artifact_pr_create",
     "Open a GitHub pull request from `artifact/<id>` into a base branch (default "
     "`main`). Precondition: the branch must already be pushed to origin. If you have "
     "unpushed commits, call `artifact_sync` (commit + rebase + push pipeline) or "
     "`git_push` first — the tool checks this and returns `{ status: \"needs_push\", "
     "unpushed_count, hint }` instead of attempting the API call when the precondition "
     "isn't met. Reads the artifact worktree's `origin` remote, parses owner/repo, "
     "looks up the GitHub credential from the OS keyring, and posts the PR. "
     "`artifact_id` is optional when run from inside the artifact's branch or "
     "`.worktrees/<id>/` directory. `title` is optional — when omitted, defaults to "
     "`<templateType>: <artifact title>`; pass a richer summary-style title when you "
     "have one. `body` is optional too — the `Artifact-Id:` trailer is always appended "
     "so the daemon can link the PR back to the artifact. Returns JSON with the new PR "
     "URL on success. On other failures (auth, duplicate PR, network, etc.) returns an "
     "error JSON whose `fallback_url` field is a GitHub compare URL the user can open "
     "manually.",
     &ARTIFACT_PR_CREATE, tools::artifact_pr_create},
    {"git_diff",
     "Get a diff between two refs. Default `(base=HEAD, head=working-dir)` shows "
     "uncommitted changes — pass `base` / `head` explicitly to diff between two "
     "commits, branches, or tags. When `file_path` is omitted, returns the list of "
     "changed files with per-file addition/deletion counts. When `file_path` is set, "
     "returns the full diff for that one file (hunks + line-level classification). "
     "`repo_path` is optional — when called from inside `<code_root>/.worktrees/<id>/` "
     "the worktree is targeted automatically, otherwise defaults to the project's code "
     "root.",
     &GIT_DIFF, tools::git_diff},
    {"git_push",
     "Push the current branch to `origin`. Classifies divergence and routes safely: "
     "fast-forward when ahead, force-push when the local branch was rewritten locally "
     "(patch-equivalent to origin's commits — `git rebase main` etc.), and refuses "
     "when the branch genuinely diverged (local has unique work AND origin has unique "
     "work — force-pushing would destroy their commits). Returns `{ status: \"ok\", "
     "branch, force }` on success — `force: true` and `rewrite: true` indicate a safe "
     "rewrite force-push. Returns `{ status: \"behind\", behind, branch, hint }` when "
     "origin has commits and local doesn't (pull first via `artifact_sync`). Returns "
     "`{ status: \"diverged\", ahead, behind, branch, hint }` when both sides have "
     "unique commits (rebase first via `artifact_sync`). Pass `force: true` to "
     "force-push unconditionally, bypassing the classifier. `repo_path` is optional — "
     "when called from inside `<code_root>/.worktrees/<id>/` the worktree is targeted "
     "automatically (so the artifact branch is pushed, not the main repo's HEAD), "
     "otherwise defaults to the project's code root.",
     &GIT_PUSH, tools::git_push},
    {"git_rebase_continue",
     "Continue a paused rebase after the user resolved conflicts on disk. Stages all "
     "files and continues until either completion or the next conflict. Returns `ok` "
     "when the rebase finishes, `conflicts_detected` if another step has conflicts, or "
     "an error. `repo_path` is optional — when called from inside "
     "`<code_root>/.worktrees/<id>/` the worktree is targeted automatically, otherwise "
     "defaults to the project's code root.",
     &GIT_REBASE_CONTINUE, tools::git_rebase_continue},
    {"git_rebase_abort",
     "Abort a paused rebase, returning the working tree and HEAD to the pre-rebase "
     "state. Idempotent — succeeds with a `no rebase` message when nothing is in "
     "progress. `repo_path` is optional — when called from inside "
     "`<code_root>/.worktrees/<id>/` the worktree is targeted automatically, otherwise "
     "defaults to the project's code root.",
     &GIT_REBASE_ABORT, tools::git_rebase_abort},
};

}  // namespace

// The array is private to this source, and this is the way to it from outside. The span takes its
// length from the array, so a new entry is counted without further edits, and it stays valid after
// the return because the array has static storage. Entries are grouped by subject and not sorted
// by name, so a lookup by name has to scan them and cannot use a binary search.
std::span<const ToolSpec> tool_table() { return TOOLS; }

// This text repeats tool names, the needs_push status and the inference rules from the table by
// hand, and nothing links the two, so renaming a tool means editing both. The "all four" in it
// refers to the artifact_status, artifact_commit, artifact_sync and artifact_pr_create tools;
// another artifact-scoped git tool would make that count wrong. A const at namespace scope is
// private to its source unless it was declared extern before, so other sources can use this one
// only through such a declaration.
const std::string_view INSTRUCTIONS =
    "Tarvic project management tools. Artifact tools: artifact_create / artifact_get / "
    "artifact_search / artifact_update / artifact_body_edit. Comments: artifact_comment_list / "
    "artifact_comment_add / artifact_comment_reply / artifact_comment_claim / "
    "artifact_comment_resolve. Templates: template_get / template_list / template_delete. "
    "Actions: action_list / action_get / action_create / action_update / action_delete / "
    "action_rename. Pipelines: pipeline_list / pipeline_get / pipeline_create / "
    "pipeline_update / pipeline_delete / pipeline_rename — create/update hard-reject pipelines "
    "that fail validation. Artifact-scoped git: artifact_status (one-shot summary), "
    "artifact_commit (stage + commit with Artifact-Id trailer), artifact_sync (commit + fetch "
    "+ rebase + push), artifact_pr_create (open a GitHub PR — branch must be pushed first; "
    "tool returns `needs_push` if not). All four infer the artifact_id from the current branch "
    "(`artifact/TRV-xxx`) or worktree path (`.worktrees/<id>/`) when not passed explicitly. "
    "Pure git primitives: git_status / git_diff / git_push / git_rebase_continue / "
    "git_rebase_abort — when called from inside `<code_root>/.worktrees/<id>/` they target "
    "that worktree; otherwise they target the project's code root. Pass `repo_path` to "
    "override.";

}  // namespace tarvic::mcp
