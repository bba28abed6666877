// The git tools of `tarvic mcp serve` through the official client, on a code repository with a
// bare origin, an artifact worktree and a second clone that stands for someone else pushing:
// status, diff, commit, the push and sync of every state of the branch against origin, a sync
// that stops on conflicts and the ways out of it, paths and ids that must not lead out of the
// repository, and pull requests against the fake GitHub with the token only the daemon knows.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, symlinkSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
    call, cleanup, connect, makeHome, makeProject, registerProject, startDaemon, startFakeGitHub, waitFor, write,
} from "./harness.mjs";

const { root, env } = makeHome();
const project = join(root, "proj");
const code = join(root, "code");
const origin = join(root, "origin.git");
const other = join(root, "other");
const outside = join(root, "outside");
const ID = "DEMO-abc123";
const BRANCH = `artifact/${ID}`;
const wt = join(code, ".worktrees", ID);
const TOKEN = "tok-held-by-the-daemon";

function gitRun(cwd, ...args) {
    return spawnSync("git", args, { cwd, env, encoding: "utf8" });
}
function git(cwd, ...args) {
    const result = gitRun(cwd, ...args);
    assert.equal(result.status, 0, `git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim();
}
// Writes and commits one file; gives the new commit.
function commitFile(cwd, name, text, message = `change ${name}`) {
    write(join(cwd, name), text);
    git(cwd, "add", name);
    git(cwd, "commit", "-q", "-m", message);
    return git(cwd, "rev-parse", "HEAD");
}
const head = (cwd = wt) => git(cwd, "rev-parse", "HEAD");
const originTip = () => git(origin, "rev-parse", BRANCH);
// The other clone at origin's tip of the artifact branch.
function otherPulls() {
    git(other, "fetch", "-q", "origin");
    git(other, "checkout", "-q", "-B", BRANCH, `origin/${BRANCH}`);
}
function otherPushes(name, text) {
    otherPulls();
    const commit = commitFile(other, name, text, `theirs ${name}`);
    git(other, "push", "-q", "origin", BRANCH);
    return commit;
}

// The code repository with origin and the artifact's worktree; the project linked to it.
makeProject(project);
registerProject(env, project, code);
mkdirSync(code);
git(code, "init", "-q", "-b", "main");
// The commits the tools make take their signature from the repository's configuration.
git(code, "config", "user.name", "T");
git(code, "config", "user.email", "t@example.com");
write(join(code, ".git/info/exclude"), ".worktrees/\n");
commitFile(code, "README.md", "hello\n", "first");
git(root, "clone", "-q", "--bare", code, origin);
git(code, "remote", "add", "origin", origin);
git(code, "fetch", "-q", "origin");
git(code, "worktree", "add", "-q", "-b", BRANCH, wt, "main");
git(root, "clone", "-q", origin, other);
mkdirSync(outside);
git(outside, "init", "-q", "-b", "main");
write(join(outside, "secret.txt"), "SECRET\n");
git(outside, "add", "secret.txt");

const ok = (value) => ({ text: JSON.stringify(value), isError: false });
const failed = (value) => ({ text: JSON.stringify(value), isError: true });
const parseError = (message) => failed({ error: { code: "parse_error", message } });
const synced = (commit, committed) => ok({
    artifact_id: ID, branch: BRANCH, commit_hash: commit, committed, short_hash: commit.slice(0, 7), status: "ok",
});
const change = (action) =>
    JSON.stringify({ type: "ChangeEvent", event: { projectId: "demo", entityType: "artifact", action, entityId: ID, artifactId: ID } });

let daemon;
let fake;
let inWorktree;
let inCode;
before(async () => {
    fake = await startFakeGitHub(root, [{
        method: "POST", target: "/repos/demo/app/pulls",
        replies: [
            { status: 201, body: { number: 7, html_url: "https://github.com/demo/app/pull/7" } },
            { status: 422, body: { message: "Validation Failed", errors: [{ message: "A pull request already exists for demo:artifact/DEMO-abc123." }] } },
        ],
    }]);
    // Only the daemon has the token; the server asks it for one.
    daemon = await startDaemon({ ...env, GITHUB_TOKEN: TOKEN });
    const serverEnv = { ...env, TARVIC_GITHUB_API_URL: fake.base };
    inWorktree = await connect(serverEnv, { project, cwd: join(wt) });
    inCode = await connect(serverEnv, { project, cwd: code });
});
after(async () => {
    await inWorktree?.close();
    await inCode?.close();
    await cleanup(root);
});

// Runs each [session, tool, arguments, expected result] in order.
async function expectCalls(cases) {
    for (const [session, name, args, expected] of cases) {
        assert.deepEqual(await call(session.client, name, args), expected, `${name} ${JSON.stringify(args)}`);
    }
}

test("status, commit and the first push of the artifact branch; uncommitted work is not pushed", async () => {
    const clean = { ahead: 0, behind: 0, branch: BRANCH, changed_files: [], has_remote: true, rebase_in_progress: false, uncommitted_count: 0 };
    await expectCalls([[inWorktree, "git_status", {}, ok(clean)]]);
    write(join(wt, "README.md"), "hello again\n");
    write(join(wt, "a/b.txt"), "b\n");
    write(join(wt, "a_b.txt"), "c\n");
    const changed = [
        { path: "README.md", status: "modified" }, { path: "a/b.txt", status: "added" }, { path: "a_b.txt", status: "added" },
    ];
    await expectCalls([
        [inWorktree, "git_status", {}, ok({ ...clean, changed_files: changed, uncommitted_count: 3 })],
        [inCode, "git_status", { repo_path: wt }, ok({ ...clean, changed_files: changed, uncommitted_count: 3 })],
        [inWorktree, "git_push", {},
            parseError('Push failed: Unknown { message: "Cannot push: you have uncommitted changes. Please commit them first." }')],
    ]);
    assert.notEqual(gitRun(origin, "rev-parse", "--verify", "-q", BRANCH).status, 0, "nothing was pushed");

    // The trailer is added once; a message without changes still commits.
    for (const [message, written] of [
        ["Add files", `Add files\n\nArtifact-Id: ${ID}`],
        [`Done\n\nArtifact-Id: ${ID}`, `Done\n\nArtifact-Id: ${ID}`],
        ["Other\n\nArtifact-Id: DEMO-zzz999\n", `Other\n\nArtifact-Id: DEMO-zzz999\n\nArtifact-Id: ${ID}`],
        ["", `Artifact-Id: ${ID}`],
    ]) {
        const before = head();
        const got = await call(inWorktree.client, "artifact_commit", { message });
        const commit = head();
        assert.notEqual(commit, before);
        assert.deepEqual(got, ok({ artifact_id: ID, commit_hash: commit, message: written, short_hash: commit.slice(0, 7), status: "ok" }));
        assert.equal(git(wt, "log", "-1", "--format=%B"), written.trim());
    }
    assert.equal(git(wt, "status", "--porcelain"), "");

    await expectCalls([
        [inWorktree, "git_push", {}, ok({ branch: BRANCH, force: false, status: "ok" })],
        [inWorktree, "git_push", {}, ok({ branch: BRANCH, message: "Already up to date", status: "ok" })],
        [inWorktree, "git_status", {}, ok(clean)],
    ]);
    assert.equal(originTip(), head());
    assert.equal(git(wt, "rev-parse", "--abbrev-ref", `${BRANCH}@{upstream}`), `origin/${BRANCH}`);
    await waitFor("the commit notifications", () => daemon.lines().filter((line) => line === change("committed")).length === 4);
});

test("artifact_sync and git_push on a branch that is up to date, ahead, behind, diverged and rewritten", async () => {
    // Up to date: nothing committed or pushed.
    let commit = head();
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(commit, false)]]);
    // An empty message on a clean tree still commits, and the commit is pushed.
    const emptyMessage = await call(inWorktree.client, "artifact_sync", { message: "" });
    assert.deepEqual(emptyMessage, synced(head(), true));
    assert.equal(git(wt, "log", "-1", "--format=%B"), `Artifact-Id: ${ID}`);
    assert.equal(originTip(), head());

    // Ahead.
    commit = commitFile(wt, "ahead.txt", "ahead\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(commit, false)]]);
    assert.equal(originTip(), commit);

    // Behind: git_push refuses and says why, artifact_sync pulls.
    const theirs = otherPushes("behind.txt", "theirs\n");
    await expectCalls([
        [inWorktree, "git_push", {}, ok({ behind: 1, branch: BRANCH,
            hint: "Remote has new commits. Run `artifact_sync` to pull (and push if you have local commits).", status: "behind" })],
        [inWorktree, "artifact_sync", {}, synced(theirs, false)],
    ]);
    assert.equal(readFileSync(join(wt, "behind.txt"), "utf8"), "theirs\n");

    // Diverged: git_push refuses; artifact_sync rebases the local commit onto theirs and pushes.
    const theirs2 = otherPushes("theirs.txt", "theirs\n");
    commitFile(wt, "mine.txt", "mine\n");
    await expectCalls([[inWorktree, "git_push", {}, ok({ ahead: 1, behind: 1, branch: BRANCH,
        hint: "Branch has diverged. Run `artifact_sync` to rebase onto origin, then push.", status: "diverged" })]]);
    write(join(wt, "mine2.txt"), "mine too\n");
    assert.equal((await call(inWorktree.client, "artifact_sync", { message: "mine too" })).isError, false);
    assert.equal(git(wt, "rev-parse", "HEAD~2"), theirs2);
    assert.equal(git(wt, "log", "-1", "--format=%B"), `mine too\n\nArtifact-Id: ${ID}`);
    assert.equal(originTip(), head());

    // Rewritten (the same change under a new commit): git_push and artifact_sync push with force.
    git(wt, "commit", "-q", "--amend", "-m", "mine, reworded");
    await expectCalls([[inWorktree, "git_push", {}, ok({ branch: BRANCH, force: true, rewrite: true, status: "ok" })]]);
    assert.equal(originTip(), head());
    git(wt, "commit", "-q", "--amend", "-m", "mine, reworded again");
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    assert.equal(originTip(), head());

    // Forced on request: a dirty tree is pushed from, without the divergence check.
    git(wt, "commit", "-q", "--amend", "-m", "mine, forced");
    write(join(wt, "README.md"), "dirty\n");
    await expectCalls([[inWorktree, "git_push", { force: true }, ok({ branch: BRANCH, force: true, status: "ok" })]]);
    assert.equal(originTip(), head());
    git(wt, "checkout", "-q", "--", "README.md");
    await waitFor("the sync notifications", () => daemon.lines().filter((line) => line === change("synced")).length === 6);
});
