// The record tools of `tarvic mcp serve` through the official client: results compared byte for
// byte, error results with their codes, what is written, and the change notifications of the
// changing tools as a subscriber on the daemon's socket sees them.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { call, cleanup, connect, makeHome, makeProject, run, startDaemon, waitFor } from "./harness.mjs";

const { root, env } = makeHome();
const project = join(root, "proj");
makeProject(project);
let session;
let daemon;

before(async () => {
    // The first run creates the per-user database.
    run(env, ["--project", project, "artifact", "search"]);
    daemon = await startDaemon(env);
    session = await connect(env, { project });
});
after(async () => {
    await session?.close();
    await cleanup(root);
});

const pretty = (value) => JSON.stringify(value, null, 2) + "\n";
const error = (code, message) => JSON.stringify({ error: { code, message } });
const change = (entityType, action, entityId, artifactId) =>
    JSON.stringify({
        type: "ChangeEvent",
        event: { projectId: "demo", entityType, action, entityId, ...(artifactId ? { artifactId } : {}) },
    });

// Runs each [tool, arguments, text, isError] in order.
async function expectCalls(cases) {
    for (const [name, args, text, isError = false] of cases) {
        const got = await call(session.client, name, args);
        assert.deepEqual(got, { text, isError }, `${name} ${JSON.stringify(args)}`);
    }
}

test("artifact tools: get, search, update, body edit, create and delete", async () => {
    const abc = '{\n  "body": "# Fix login\\n\\nThe form aaa resets.",\n  "fields": {\n    "priority": 2.0,\n' +
        '    "status": "todo"\n  },\n  "id": "DEMO-abc123",\n  "title": "Fix login",\n  "type": "task",\n' +
        '  "url": "tarvic://DEMO-abc123"\n}\n';
    await expectCalls([
        ["artifact_get", { id: "DEMO-abc123" }, abc],
        ["artifact_get", { id: "DEMO-nope00" }, error("artifact_not_found", "Artifact 'DEMO-nope00' not found. Check the ID and try again."), true],
        ["artifact_get", { id: "../proj/project" }, error("artifact_not_found", "Artifact '../proj/project' not found. Check the ID and try again."), true],
        ["artifact_get", { id: "*" }, error("artifact_not_found", "Artifact '*' not found. Check the ID and try again."), true],
        ["artifact_search", { query: "LOGIN" }, pretty({ count: 1, results: [
            { id: "DEMO-abc123", snippet: "# Fix login The form aaa resets.", status: "todo", title: "Fix login", type: "task" }] })],
        ["artifact_search", {}, pretty({ count: 2, results: [
            { id: "DEMO-def456", snippet: "# Add search", status: "Done", title: "Add search", type: "task" },
            { id: "DEMO-abc123", snippet: "# Fix login The form aaa resets.", status: "todo", title: "Fix login", type: "task" }] })],
        ["artifact_search", { field_filters: { status: "done" } }, pretty({ count: 0, results: [] })],
        ["artifact_search", { field_filters: { priority: "2" } }, pretty({ count: 0, results: [] })],
        ["artifact_search", { limit: 1, offset: 1, template_type: "task" }, pretty({ count: 1, results: [
            { id: "DEMO-abc123", snippet: "# Fix login The form aaa resets.", status: "todo", title: "Fix login", type: "task" }] })],
        ["artifact_search", { template_type: "nosuch" }, pretty({ count: 0, results: [] })],
        ["artifact_update", { fields: {} }, error("validation_error", "At least one of `fields` or `body` must be provided."), true],
        ["artifact_update", { id: "DEMO-def456", fields: { "  ": "x" } }, error("validation_error", "Invalid field values:\nField name cannot be empty."), true],
        ["artifact_update", { id: "DEMO-def456", fields: { status: "In Progress" } },
            pretty({ id: "DEMO-def456", status: "ok", updated_fields: { status: "In Progress" } })],
        ["artifact_update", { id: "DEMO-def456", body: "# Add search\n\nNew body." },
            pretty({ body_updated: true, id: "DEMO-def456", status: "ok" })],
        ["artifact_body_edit", { id: "DEMO-abc123", old_string: "a", new_string: "b" },
            error("edit_error", "old_string is not unique \u2014 found 3 occurrences. Provide more context or use replace_all."), true],
        ["artifact_body_edit", { id: "DEMO-abc123", old_string: "status", new_string: "b", replace_all: true },
            error("edit_error", "old_string not found in artifact body."), true],
        ["artifact_body_edit", { id: "DEMO-abc123", old_string: "", new_string: "b" },
            error("edit_error", "old_string must not be empty."), true],
        ["artifact_body_edit", { id: "DEMO-abc123", old_string: "aa", new_string: "A" },
            pretty({ body_edited: true, id: "DEMO-abc123", replacements: 1, status: "ok" })],
        ["artifact_create", { template_type: "nosuch", title: "X" },
            error("parse_error", "Parse error: Template 'nosuch' not found"), true],
    ]);
    assert.match(readFileSync(join(project, "artifacts/task/DEMO-abc123.md"), "utf8"), /The form Aa resets\./);
    assert.match(readFileSync(join(project, "artifacts/task/DEMO-def456.md"), "utf8"), /status: In Progress/);

    const created = await call(session.client, "artifact_create",
        { template_type: "task", title: "New one", fields: { status: "todo", priority: "3" }, body: "Text." });
    assert.equal(created.isError, false);
    const record = JSON.parse(created.text);
    assert.match(record.id, /^DEMO-[a-z0-9]{6}$/);
    // The new body starts with the title as its heading.
    assert.equal(created.text, '{\n  "body": "# New one\\n\\nText.",\n  "fields": {\n    "priority": 3.0,\n    "status": "todo"\n  },\n' +
        `  "id": "${record.id}",\n  "title": "New one",\n  "type": "task",\n  "url": "tarvic://${record.id}"\n}\n`);

    await expectCalls([
        ["artifact_delete", { id: record.id },
            pretty({ commentsDeleted: 0, deleted: true, id: record.id, status: "ok", title: "New one", type: "task" })],
    ]);
    assert.equal(existsSync(join(project, `artifacts/task/${record.id}.md`)), false);
    await waitFor("the deletion's change", () => daemon.lines().includes(change("artifact", "deleted", record.id, record.id)));
});

test("comment tools: add, list, reply, claim, resolve, and a cancelled thread", async () => {
    const added = await call(session.client, "artifact_comment_add", { artifact_id: "DEMO-abc123", body: "Why?" });
    const id = JSON.parse(added.text).comment_id;
    assert.match(id, /^comment-\d+-mcp-agent$/);
    assert.equal(added.text, pretty({ artifact_id: "DEMO-abc123", comment_id: id, status: "ok" }));
    // Two adds by one author in the same millisecond are both kept.
    const twins = await Promise.all([1, 2].map((n) =>
        call(session.client, "artifact_comment_add", { artifact_id: "DEMO-def456", body: `twin ${n}`, author: "" })));
    const twinIds = twins.map((twin) => JSON.parse(twin.text).comment_id);
    assert.notEqual(twinIds[0], twinIds[1]);
    for (const twinId of twinIds) assert.match(twinId, /^comment-\d+-$/);

    const claimed = await call(session.client, "artifact_comment_claim", { comment_id: id, session_id: "s1", note: "Looking" });
    const thread = JSON.parse(claimed.text).comment;
    assert.deepEqual([thread.processingBy, thread.processingNote, thread.lastAddressedBy], ["s1", "Looking", "s1"]);
    assert.ok(claimed.text.startsWith('{\n  "claimed": true,\n  "comment": {\n    "artifactId": "DEMO-abc123",\n    "author": "mcp-agent",\n'));
    const reply = await call(session.client, "artifact_comment_reply", { comment_id: id, body: "Because." });
    const replyId = JSON.parse(reply.text).reply_id;
    assert.equal(reply.text, pretty({ comment_id: id, reply_id: replyId, status: "ok" }));

    const listed = JSON.parse((await call(session.client, "artifact_comment_list", { artifact_id: "DEMO-abc123" })).text);
    assert.equal(listed.count, 1);
    assert.equal(listed.comments[0].processingBy, undefined);
    assert.equal(listed.comments[0].lastAddressedBy, "s1");
    assert.deepEqual(Object.values(listed.comments[0].replies).map((r) => [r.text, r.origin]), [["Because.", "agent"]]);
    await expectCalls([
        ["artifact_comment_list", { artifact_id: "DEMO-zzz999" }, pretty({ comments: [], count: 0 })],
        ["artifact_comment_resolve", { comment_id: id }, pretty({ comment_id: id, resolved: true, status: "ok" })],
        ["artifact_comment_reply", { comment_id: "comment-0-x", body: "?" }, error("parse_error", "Comment not found: comment-0-x"), true],
        ["artifact_comment_claim", { comment_id: "comment-0-x", session_id: "s" }, error("parse_error", "Comment not found: comment-0-x"), true],
    ]);

    // A thread the user withdrew refuses replies and claims; nothing is written.
    const db = join(env.XDG_DATA_HOME, "com.tarvic.app/tarvic.db");
    const sql = (statement) => spawnSync("sqlite3", ["-batch", db, statement], { encoding: "utf8" });
    const columns = sql("PRAGMA table_info(comments)").stdout;
    assert.match(columns, /cancelled_at/);
    sql(`UPDATE comments SET cancelled_at = '2026-01-01T00:00:00Z' WHERE id = '${twinIds[0]}'`);
    await expectCalls([
        ["artifact_comment_reply", { comment_id: twinIds[0], body: "x" }, error("comment_cancelled",
            "This comment was cancelled by the user (Nevermind). Do not post a reply; stop work on this thread."), true],
        ["artifact_comment_claim", { comment_id: twinIds[0], session_id: "s" }, error("comment_cancelled",
            "This comment was cancelled by the user (Nevermind). Do not retry; stop work on this thread."), true],
    ]);
    const twin = JSON.parse((await call(session.client, "artifact_comment_list", { artifact_id: "DEMO-def456" })).text)
        .comments.find((c) => c.id === twinIds[0]);
    assert.deepEqual([twin.processingBy, Object.keys(twin.replies).length], [undefined, 0]);

    const expected = [
        change("comment", "created", id, "DEMO-abc123"),
        change("comment", "updated", id, "DEMO-abc123"),
        change("reply", "created", id, "DEMO-abc123"),
        change("comment", "resolved", id, "DEMO-abc123"),
    ];
    await waitFor("the comment changes", () => expected.every((line) => daemon.lines().includes(line)));
    const mine = daemon.lines().filter((line) => line.includes(`"entityId":"${id}"`));
    assert.equal(mine.length, 5, mine.join("\n"));
});

test("template, action and pipeline tools", async () => {
    await expectCalls([
        ["template_get", { name: "note" }, pretty({ body: "Free-form notes.", display: null, name: "note", schema: null })],
        ["template_get", { name: "note", artifact_id: "DEMO-none00" }, pretty({ body: "Free-form notes.", display: null, name: "note", schema: null })],
        ["template_get", {}, error("parse_error", "Either a template name or --artifact <id> must be provided."), true],
        ["template_get", { name: "" }, error("template_not_found", "Template '' not found. Check the name and try again."), true],
        ["template_delete", { name: "task" }, error("template_in_use",
            "Cannot delete template 'task': 2 artifacts of this type exist. Delete or migrate them first."), true],
        ["template_delete", { name: "note" }, pretty({ deleted: true, name: "note", status: "ok" })],
        ["action_get", { name: "review" }, pretty({ body: "Review the change.", display: null, forward: [], modes: { shell: { command: "echo review" } }, name: "review" })],
        ["action_create", { name: "review", content: "" }, error("action_already_exists", "Action already exists."), true],
        ["action_create", { name: "../x", content: "" }, error("parse_error",
            "Name '../x' contains unsafe path characters. Must not contain '/', '\\', or '..'."), true],
        ["action_get", { name: "../proj/project" }, error("action_not_found", "Action '../proj/project' not found. Check the name and try again."), true],
        ["action_create", { name: "respond", content: "---\ncommand: reply\n---\nBody.\n" }, pretty({ created: true, name: "respond", status: "ok" })],
        ["action_update", { name: "respond", content: "---\ncommand: answer\n---\n" }, pretty({ name: "respond", status: "ok", updated: true })],
        // A text that would not read back as an action is not stored.
        ["action_update", { name: "respond", content: "---\nmodes: 3\n---\n" }, error("parse_error",
            "Parse error: Failed to parse action metadata: invalid type: integer `3`, expected a map"), true],
        ["action_create", { name: "broken", content: "---\nmodes: 3\n---\n" }, error("parse_error",
            "Parse error: Failed to parse action metadata: invalid type: integer `3`, expected a map"), true],
        ["action_get", { name: "respond" }, pretty({ body: "", display: null, forward: [], modes: { shell: { command: "answer" } }, name: "respond" })],
        ["action_get", { name: "broken" }, error("action_not_found", "Action 'broken' not found. Check the name and try again."), true],
        ["action_rename", { old_name: "respond", new_name: "review" }, error("action_already_exists", "Action already exists."), true],
        ["action_rename", { old_name: "respond", new_name: "Respond" }, pretty({ new_name: "Respond", old_name: "respond", renamed: true, status: "ok" })],
        ["action_delete", { name: "Respond" }, pretty({ deleted: true, name: "Respond", status: "ok" })],
        ["action_delete", { name: "Respond" }, error("action_not_found", "Action 'Respond' not found. Check the name and try again."), true],
        ["pipeline_get", { id: "standard" }, pretty({ body: "", display: null, id: "standard", load_error: null, stages: [
            { onEnter: [], value: "Todo" }, { onEnter: [], value: "Done" }] })],
        ["pipeline_create", { id: "loop", content: "---\nstages:\n- value: A\n  on_enter:\n  - mode: start-working\n    needs: [x]\n---\n" },
            error("parse_error", "pipeline 'loop' stage 'A': step 'start-working' needs unknown step 'x'"), true],
        ["pipeline_create", { id: "empty", content: "" }, pretty({ created: true, id: "empty", status: "ok" })],
        ["pipeline_rename", { old_id: "empty", new_id: "blank" }, pretty({ new_id: "blank", old_id: "empty", renamed: true, status: "ok",
            warning: "Artifacts/templates referencing 'empty' are not rewritten and may be stranded." })],
        ["pipeline_update", { id: "blank", content: "---\nstages:\n- value: X\n---\n" }, pretty({ id: "blank", status: "ok", updated: true })],
        ["pipeline_delete", { id: "blank" }, pretty({ deleted: true, id: "blank", status: "ok" })],
        ["pipeline_get", { id: "../x" }, error("pipeline_not_found", "Pipeline '../x' not found. Check the id and try again."), true],
    ]);
    assert.equal(existsSync(join(project, "templates/note.md")), false);
    assert.equal(existsSync(join(root, "x.md")), false);
    assert.equal(existsSync(join(project, "pipelines/loop.md")), false);
    const expected = [
        change("action", "created", "respond"), change("action", "updated", "respond"),
        change("action", "renamed", "Respond"), change("action", "deleted", "Respond"),
        change("pipeline", "created", "empty"), change("pipeline", "renamed", "blank"),
        change("pipeline", "updated", "blank"), change("pipeline", "deleted", "blank"),
    ];
    await waitFor("the record changes", () => expected.every((line) => daemon.lines().includes(line)));
    // Failed calls, reads and template deletions publish nothing.
    const records = daemon.lines().filter((line) => /"entityType":"(action|pipeline|template)"/.test(line));
    assert.equal(records.length, expected.length, records.join("\n"));
});

test("the git tools in a project whose code root is no repository fail to open it", async () => {
    for (const name of ["git_status", "git_diff", "git_rebase_abort"]) {
        const got = await call(session.client, name, {});
        assert.equal(got.isError, true, name);
        const { code, message } = JSON.parse(got.text).error;
        assert.equal(code, "parse_error", name);
        assert.ok(message.includes(project), `${name}: ${message}`);
    }
});
