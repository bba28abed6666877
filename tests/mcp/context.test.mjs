// What a tool call finds from where the server runs: the artifact of a worktree or an artifact
// branch, the refusal of another checkout's worktree, a project that cannot be found, and a
// project without id whose changes are not published.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { call, cleanup, connect, makeHome, makeProject, registerProject, startDaemon, waitFor } from "./harness.mjs";

const { root, env } = makeHome();
after(() => cleanup(root));

const error = (code, message) => JSON.stringify({ error: { code, message } });
const git = (cwd, ...args) => {
    const result = spawnSync("git", args, { cwd, env, encoding: "utf8" });
    assert.equal(result.status, 0, result.stderr);
};

// A registered project with its code repository, one artifact worktree and another checkout.
const project = join(root, "proj");
const code = join(root, "code");
makeProject(project);
registerProject(env, project, code);
mkdirSync(code);
git(code, "init", "-q", "-b", "main");
git(code, "commit", "-q", "--allow-empty", "-m", "first");
git(code, "worktree", "add", "-q", "-b", "artifact/DEMO-abc123", ".worktrees/DEMO-abc123");
const inWorktree = join(code, ".worktrees/DEMO-abc123/src");
mkdirSync(inWorktree);
const foreign = join(root, "other/.worktrees/DEMO-abc123");
mkdirSync(foreign, { recursive: true });

// The comments added here are published: to this test's own daemon, stopped at the end.
before(() => startDaemon(env));

async function withServer(options, body) {
    const session = await connect(env, options);
    try {
        await body(session.client, session);
    } finally {
        await session.close();
    }
}

test("inside an artifact worktree the artifact is inferred", async () => {
    await withServer({ cwd: inWorktree }, async (client) => {
        const got = await call(client, "artifact_get", {});
        assert.equal(JSON.parse(got.text).id, "DEMO-abc123");
        assert.equal(JSON.parse((await call(client, "artifact_get", { id: "" })).text).id, "DEMO-abc123");
        const added = await call(client, "artifact_comment_add", { body: "here" });
        assert.equal(JSON.parse(added.text).artifact_id, "DEMO-abc123");
        assert.deepEqual(await call(client, "artifact_delete", {}), {
            text: error("parse_error", "Artifact 'DEMO-abc123' has an active worktree or branch. Run `tarvic artifact stop-working DEMO-abc123` first."),
            isError: true,
        });
    });
});

test("on an artifact branch of the code root, on main, and in another checkout's worktree", async () => {
    git(code, "checkout", "-q", "-b", "artifact/DEMO-def456");
    await withServer({ cwd: code }, async (client) => {
        assert.equal(JSON.parse((await call(client, "artifact_get", {})).text).id, "DEMO-def456");
        git(code, "checkout", "-q", "main");
        assert.deepEqual(await call(client, "artifact_get", {}), {
            text: error("config_error", "No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly."),
            isError: true,
        });
        // An explicit id is used as given.
        assert.equal(JSON.parse((await call(client, "artifact_get", { id: "DEMO-abc123" })).text).id, "DEMO-abc123");
    });
    await withServer({ cwd: foreign, project }, async (client) => {
        assert.deepEqual(await call(client, "artifact_get", { id: "DEMO-abc123" }), {
            text: error("config_error", `CWD is inside a Tarvic worktree under ${join(root, "other")} but the active project's code root is ${code}. Pick one \u2014 \`cd\` into the active project or pass an explicit project / repo path matching the worktree.`),
            isError: true,
        });
        // Tools that name no artifact do not look at the working directory.
        assert.equal((await call(client, "action_list", {})).isError, false);
    });
});

test("a --project without a project: every store-using call fails and the server goes on", async () => {
    const empty = join(root, "empty");
    mkdirSync(empty);
    await withServer({ cwd: root, project: empty }, async (client) => {
        for (const [name, args, text] of [
            ["artifact_get", { id: "DEMO-abc123" }, error("project_not_found", "No Tarvic project found. Could not locate a project in the database or on disk.")],
            ["action_list", {}, error("project_not_found", "No Tarvic project found at the configured path.")],
            ["artifact_comment_list", {}, error("config_error", "No Tarvic project found. No project in the Tarvic database is linked to the current directory or any parent.")],
            ["artifact_update", { fields: {} }, error("validation_error", "At least one of `fields` or `body` must be provided.")],
        ]) {
            assert.deepEqual(await call(client, name, args), { text, isError: true }, name);
        }
    });
});

test("a project without id: changes succeed and their publication is skipped", async () => {
    const anonymous = join(root, "anonymous");
    makeProject(anonymous, null);
    await withServer({ cwd: root, project: anonymous }, async (client, session) => {
        const created = await call(client, "action_create", { name: "x", content: "" });
        assert.deepEqual(created, { text: '{\n  "created": true,\n  "name": "x",\n  "status": "ok"\n}\n', isError: false });
        const skip = "[evt mcp] spawn_publish SKIP tag=action:created:x reason=no-project-id\n";
        await waitFor("the skip line", () => session.stderr().includes(skip));
        assert.equal(session.stderr(), skip);
        assert.equal((await call(client, "artifact_comment_list", {})).isError, true);
    });
});
