// The git tools of `tarvic mcp serve` through the official client, on a code repository with a
// bare origin, an artifact worktree and a second clone that stands for someone else pushing:
// status, diff, commit, the push and sync of every state of the branch against origin, a sync
// that stops on conflicts, the commits refused meanwhile and the ways out of it (which name a git
// lock file they meet, as the push names one in origin's repository), commits refused in a worktree whose start was cut off, paths and ids that
// must not lead out of the repository, and pull requests against the fake GitHub with the token
// only the daemon knows.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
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

    // Forced, but someone pushed after the last fetch: the push's own fetch sees it, nothing is
    // overwritten, and the next sync decides afresh.
    const racer = otherPushes("racer.txt", "theirs\n");
    git(wt, "commit", "-q", "--amend", "-m", "mine, forced again");
    await expectCalls([[inWorktree, "git_push", { force: true }, parseError("Push failed: BranchDiverged")]]);
    assert.equal(originTip(), racer);
    git(wt, "reset", "-q", "--hard", racer);
    await waitFor("the sync notifications", () => daemon.lines().filter((line) => line === change("synced")).length === 6);
});

test("a sync never overwrites uncommitted work", async () => {
    const refused = parseError('Sync failed: Unknown { message: "Cannot pull: you have uncommitted changes. Please commit them first." }');
    // Behind, with an edit of the file the pull would change.
    otherPushes("behind.txt", "theirs again\n");
    write(join(wt, "behind.txt"), "my edit\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, refused]]);
    assert.equal(readFileSync(join(wt, "behind.txt"), "utf8"), "my edit\n");
    git(wt, "checkout", "-q", "--", "behind.txt");
    // Diverged, with an edit elsewhere.
    const mine = commitFile(wt, "mine3.txt", "mine\n");
    write(join(wt, "README.md"), "my edit\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, refused]]);
    assert.equal(readFileSync(join(wt, "README.md"), "utf8"), "my edit\n");
    assert.equal(head(), mine);
    git(wt, "checkout", "-q", "--", "README.md");
    const got = await call(inWorktree.client, "artifact_sync", {});
    assert.deepEqual(got, synced(head(), false));
    assert.equal(originTip(), head());
    await waitFor("the sync notifications", () => daemon.lines().filter((line) => line === change("synced")).length === 7);
});

test("a sync stopped on conflicts; no commit meanwhile; the rebase aborted, refused without one, and continued step by step", async () => {
    commitFile(wt, "c.txt", "base\n");
    commitFile(wt, "d.txt", "base\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    otherPushes("c.txt", "theirs\n");
    const theirs = otherPushes("d.txt", "theirs\n");
    commitFile(wt, "c.txt", "mine\n");
    const mine = commitFile(wt, "d.txt", "mine\n");
    const paused = ok({ artifact_id: ID, branch: BRANCH, message: "Rebase paused on conflicts. Resolve and run sync again.", status: "conflicts_detected" });
    await expectCalls([[inWorktree, "artifact_sync", {}, paused]]);
    const status = JSON.parse((await call(inWorktree.client, "git_status", {})).text);
    assert.deepEqual([status.branch, status.rebase_in_progress], [BRANCH, true]);

    // Neither tool commits into the paused rebase, unresolved or resolved and staged: the branch
    // keeps the commit being replayed, origin is unchanged and the rebase stays paused.
    const refused = (message, status) => failed({ artifact_id: ID, branch: BRANCH, message, status });
    const unresolved = refused(`${BRANCH} has unresolved conflicts. Resolve them, then run sync without a message to continue (or abort the rebase); nothing was committed.`, "conflicts_unresolved");
    const inProgress = refused(`${BRANCH} has a rebase in progress. Run sync without a message to continue it (or abort the rebase); nothing was committed.`, "rebase_in_progress");
    const tip = originTip();
    const stillPaused = async () => {
        assert.equal(git(code, "rev-parse", BRANCH), mine);
        assert.equal(originTip(), tip);
        assert.equal(JSON.parse((await call(inWorktree.client, "git_status", {})).text).rebase_in_progress, true);
    };
    await expectCalls([
        [inWorktree, "artifact_commit", { message: "oops" }, unresolved],
        [inWorktree, "artifact_sync", { message: "oops" }, unresolved],
    ]);
    await stillPaused();
    write(join(wt, "c.txt"), "resolved\n");
    git(wt, "add", "c.txt");
    await expectCalls([
        [inWorktree, "artifact_commit", { message: "oops" }, inProgress],
        [inWorktree, "artifact_sync", { message: "oops" }, inProgress],
    ]);
    await stillPaused();

    await expectCalls([
        [inWorktree, "git_rebase_abort", {}, ok({ message: "Rebase aborted.", status: "ok" })],
        [inWorktree, "git_rebase_abort", {}, ok({ message: "No rebase was in progress.", status: "ok" })],
    ]);
    assert.equal(head(), mine);
    assert.equal(readFileSync(join(wt, "c.txt"), "utf8"), "mine\n");

    // Without a rebase nothing is staged.
    write(join(wt, "README.md"), "unstaged\n");
    write(join(wt, "new.txt"), "untracked\n");
    const index = () => [git(wt, "ls-files", "-s"), git(wt, "status", "--porcelain")];
    const before = index();
    await expectCalls([[inWorktree, "git_rebase_continue", {}, parseError("No rebase is currently in progress.")]]);
    assert.deepEqual(index(), before);
    git(wt, "checkout", "-q", "--", "README.md");
    unlinkSync(join(wt, "new.txt"));

    // Resolved on disk step by step: the edited file, then a file deleted on disk.
    await expectCalls([[inWorktree, "artifact_sync", {}, paused]]);
    write(join(wt, "c.txt"), "resolved\n");
    await expectCalls([[inWorktree, "git_rebase_continue", {},
        ok({ message: "Rebase paused on conflicts again. Resolve and rerun.", status: "conflicts_detected" })]]);
    unlinkSync(join(wt, "d.txt"));
    await expectCalls([[inWorktree, "git_rebase_continue", {}, ok({ message: "Rebase completed.", status: "ok" })]]);
    assert.equal(git(wt, "rev-parse", "HEAD~2"), theirs);
    assert.equal(git(wt, "show", "HEAD:c.txt"), "resolved");
    assert.equal(git(wt, "ls-tree", "HEAD", "d.txt"), "");
    assert.equal(git(wt, "symbolic-ref", "HEAD"), `refs/heads/${BRANCH}`);
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    assert.equal(originTip(), head());
    await waitFor("the sync notifications", () => daemon.lines().filter((line) => line === change("synced")).length === 11);
});

test("a file untracked during a paused rebase is in no replayed commit and outlives an abort", async () => {
    commitFile(wt, "f.txt", "base\n");
    commitFile(wt, "g.txt", "base\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    otherPushes("f.txt", "theirs\n");
    otherPushes("g.txt", "theirs\n");
    commitFile(wt, "f.txt", "mine\n");
    const mine = commitFile(wt, "g.txt", "mine\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, ok({ artifact_id: ID, branch: BRANCH,
        message: "Rebase paused on conflicts. Resolve and run sync again.", status: "conflicts_detected" })]]);
    const notes = "notes, never added\r\n\u0001";
    write(join(wt, "notes.txt"), notes);
    write(join(wt, "f.txt"), "resolved\n");
    await expectCalls([[inWorktree, "git_rebase_continue", {},
        ok({ message: "Rebase paused on conflicts again. Resolve and rerun.", status: "conflicts_detected" })]]);
    assert.equal(git(wt, "show", "HEAD:f.txt"), "resolved");
    assert.equal(git(wt, "ls-tree", "--name-only", "HEAD", "notes.txt"), "");
    await expectCalls([[inWorktree, "git_rebase_abort", {}, ok({ message: "Rebase aborted.", status: "ok" })]]);
    assert.equal(head(), mine);
    assert.equal(readFileSync(join(wt, "notes.txt"), "utf8"), notes);
    assert.equal(git(wt, "status", "--porcelain"), "?? notes.txt");
    unlinkSync(join(wt, "notes.txt"));
    // Back in step with origin for the tests that follow.
    git(wt, "reset", "-q", "--hard", `origin/${BRANCH}`);
    await waitFor("the sync notifications", () => daemon.lines().filter((line) => line === change("synced")).length === 13);
});

test("a git lock file the rebase tools meet is named before anything changes; once gone, they work", async () => {
    commitFile(wt, "h.txt", "base\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    otherPushes("h.txt", "theirs\n");
    const mine = commitFile(wt, "h.txt", "mine\n");
    await expectCalls([[inWorktree, "artifact_sync", {}, ok({ artifact_id: ID, branch: BRANCH,
        message: "Rebase paused on conflicts. Resolve and run sync again.", status: "conflicts_detected" })]]);
    write(join(wt, "h.txt"), "resolved\n");
    const gitDir = git(wt, "rev-parse", "--absolute-git-dir");
    const state = () => [git(wt, "ls-files", "-s"), git(wt, "status", "--porcelain"), head(),
        git(code, "rev-parse", BRANCH), readFileSync(join(wt, "h.txt"), "utf8")];
    const before = state();
    for (const lock of [join(gitDir, "index.lock"), join(code, ".git", "refs", "heads", `${BRANCH}.lock`)]) {
        write(lock, "");
        const held = parseError(`${lock} exists: a git command is running in ${wt}, or one was cut off. ` +
            `If none is running, remove ${lock} and run the command again.`);
        await expectCalls([
            [inWorktree, "git_rebase_continue", {}, held],
            [inWorktree, "git_rebase_abort", {}, held],
        ]);
        assert.deepEqual(state(), before, lock);
        unlinkSync(lock);
    }
    await expectCalls([[inWorktree, "git_rebase_abort", {}, ok({ message: "Rebase aborted.", status: "ok" })]]);
    assert.equal(head(), mine);
    // Back in step with origin for the tests that follow.
    git(wt, "reset", "-q", "--hard", `origin/${BRANCH}`);
});

test("a reference's lock left in origin's repository is named by git_push and artifact_sync; once gone, the push goes through", async () => {
    const mine = commitFile(wt, "ol.txt", "mine\n");
    const folder = realpathSync(origin);
    const lock = join(folder, "refs", "heads", `${BRANCH}.lock`);
    write(lock, "");
    const held = parseError(`${lock} exists: a git command is running in ${folder}, or one was cut off. ` +
        `If none is running, remove ${lock} and run the command again.`);
    const published = originTip();
    await expectCalls([
        [inWorktree, "git_push", {}, held],
        [inWorktree, "artifact_sync", {}, held],
    ]);
    assert.equal(originTip(), published);
    unlinkSync(lock);
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(mine, false)]]);
    assert.equal(originTip(), mine);
});

test("artifact_commit names a git lock file it meets, stale or a running git's, and changes nothing; once gone, it commits", async () => {
    write(join(wt, "lk.txt"), "mine\n");
    const gitDir = git(wt, "rev-parse", "--absolute-git-dir");
    const held = (lock) => parseError(`${lock} exists: a git command is running in ${wt}, or one was cut off. ` +
        `If none is running, remove ${lock} and run the command again.`);
    const state = () => [git(wt, "ls-files", "-s"), git(wt, "status", "--porcelain"), head(), git(code, "rev-parse", BRANCH)];
    const before = state();
    const indexLock = join(gitDir, "index.lock");
    for (const lock of [indexLock, join(code, ".git", "refs", "heads", `${BRANCH}.lock`)]) {
        write(lock, "");
        await expectCalls([[inWorktree, "artifact_commit", { message: "oops" }, held(lock)]]);
        assert.deepEqual(state(), before, lock);
        unlinkSync(lock);
    }
    // A git commit whose editor waits holds the index's lock.
    const fifo = join(root, "editor-fifo");
    assert.equal(spawnSync("mkfifo", [fifo]).status, 0);
    const committing = spawn("git", ["commit", "-q", "-a", "--allow-empty"],
        { cwd: wt, env: { ...env, GIT_EDITOR: `read -r _ <'${fifo}'; false` }, stdio: "ignore" });
    const ended = new Promise((resolve) => committing.on("exit", resolve));
    try {
        await waitFor("git to hold the index's lock", () => existsSync(indexLock));
        await expectCalls([[inWorktree, "artifact_commit", { message: "oops" }, held(indexLock)]]);
        assert.ok(existsSync(indexLock), "the running git's lock is left to it");
        writeFileSync(fifo, "\n");
        await ended;
    } finally {
        committing.kill("SIGKILL");
    }
    assert.deepEqual(state(), before);
    const got = await call(inWorktree.client, "artifact_commit", { message: "once gone" });
    assert.equal(got.isError, false, got.text);
    assert.equal(git(wt, "show", "--name-only", "--format=%s", "HEAD"), "once gone\n\nlk.txt");
    // Back in step with origin for the tests that follow.
    git(wt, "reset", "-q", "--hard", `origin/${BRANCH}`);
});

test("a rebase the git command started is left to it, its index untouched", async () => {
    git(other, "checkout", "-q", "-B", "cli-a", `origin/${BRANCH}`);
    commitFile(other, "e.txt", "a\n");
    git(other, "checkout", "-q", "-B", "cli-b", "HEAD~1");
    commitFile(other, "e.txt", "b\n");
    assert.notEqual(gitRun(other, "rebase", "cli-a").status, 0, "the rebase stops on the conflict");
    const before = git(other, "ls-files", "-s", "--stage");
    await expectCalls([[inCode, "git_rebase_continue", { repo_path: other }, parseError(
        "This rebase was started outside of Tarvic. Please finish it in the terminal with `git rebase --continue` or `git rebase --abort`.")]]);
    assert.equal(git(other, "ls-files", "-s", "--stage"), before);
    git(other, "rebase", "--abort");
});

test("a merge git stopped is git's to finish: commit and sync refused, nothing changed", async () => {
    git(wt, "checkout", "-q", "-b", "side-merge");
    commitFile(wt, "m.txt", "theirs\n");
    git(wt, "checkout", "-q", BRANCH);
    commitFile(wt, "m.txt", "mine\n");
    try {
        assert.notEqual(gitRun(wt, "merge", "side-merge").status, 0, "the merge stops on the conflict");
        const gitDir = git(wt, "rev-parse", "--absolute-git-dir");
        const state = () => [git(wt, "ls-files", "-s"), git(wt, "status", "--porcelain"), head(),
            readFileSync(join(gitDir, "MERGE_HEAD"), "utf8"), git(origin, "show-ref")];
        const before = state();
        const refused = failed({ artifact_id: ID, branch: BRANCH,
            message: `${BRANCH} has a merge in progress. Finish or abort it with git; nothing was committed.`,
            status: "operation_in_progress" });
        await expectCalls([
            [inWorktree, "artifact_commit", { message: "oops" }, refused],
            [inWorktree, "artifact_sync", { message: "oops" }, refused],
            [inWorktree, "artifact_sync", {}, refused],
            [inCode, "artifact_sync", { artifact_id: ID }, refused],
        ]);
        assert.deepEqual(state(), before);
        // There is no rebase to continue: refused before the index is touched.
        await expectCalls([[inWorktree, "git_rebase_continue", {}, parseError(
            "Failed to open rebase: there is no rebase in progress; class=Rebase (29); code=NotFound (-3)")]]);
        assert.deepEqual(state(), before);
    } finally {
        // Back in step with origin for the tests that follow, whatever happened above.
        gitRun(wt, "merge", "--abort");
        git(wt, "reset", "-q", "--hard", `origin/${BRANCH}`);
        git(wt, "branch", "-q", "-D", "side-merge");
    }
});

test("a worktree whose start was cut off is refused by artifact_commit and artifact_sync with a message", async () => {
    // As a start-working killed during its checkout leaves it: locked while it was made, its
    // index not yet written, a file not yet there.
    const id = "DEMO-unf001";
    const folder = join(code, ".worktrees", id);
    git(code, "worktree", "add", "-q", "--lock", "--reason", "initializing", "-b", `artifact/${id}`, folder, "main");
    try {
        unlinkSync(join(code, ".git", "worktrees", id, "index"));
        unlinkSync(join(folder, "README.md"));
        const refused = parseError(`The worktree of ${id} was never finished; run \`tarvic artifact start-working ${id}\` again. Nothing was changed.`);
        await expectCalls([
            [inCode, "artifact_commit", { artifact_id: id, message: "wip" }, refused],
            [inCode, "artifact_sync", { artifact_id: id, message: "wip" }, refused],
        ]);
        assert.equal(git(code, "rev-parse", `artifact/${id}`), git(code, "rev-parse", "main"));
        assert.equal(gitRun(origin, "rev-parse", "--verify", "-q", `artifact/${id}`).status, 1);
    } finally {
        gitRun(code, "worktree", "unlock", folder);
        gitRun(code, "worktree", "remove", "--force", folder);
        gitRun(code, "branch", "-q", "-D", `artifact/${id}`);
    }
});

test("a checkout a cut-off sync left half-way: the tools refuse it, naming the sync, which finishes it", async () => {
    // What a sync killed during its fast-forward leaves: its mark, origin's tip half checked
    // out (one file written, one still to come), and a file changed since.
    const from = head();
    otherPushes("cut-a.txt", "theirs a\n");
    const to = otherPushes("cut-b.txt", "theirs b\n");
    git(wt, "fetch", "-q", "origin");
    write(join(wt, "cut-a.txt"), "theirs a\n");
    write(join(wt, "README.md"), "changed since\n");
    const gitDir = git(wt, "rev-parse", "--absolute-git-dir");
    write(join(gitDir, "tarvic-checkout"), `command sync\nartifact ${ID}\nkind advance\nfrom ${from}\nto ${to}\n` +
        `from-head refs/heads/${BRANCH}\nhead refs/heads/${BRANCH}\n`);
    const text = `A tarvic command was cut off while it changed the files of ${wt}; run \`tarvic artifact sync ${ID}\` again to finish it. Nothing was changed.`;
    const state = () => [git(wt, "ls-files", "-s"), git(wt, "status", "--porcelain"), head(), git(origin, "show-ref")];
    const before = state();
    await expectCalls([
        [inWorktree, "artifact_commit", { message: "oops" }, failed({ artifact_id: ID, branch: BRANCH, message: text, status: "checkout_cut_off" })],
        [inWorktree, "git_rebase_continue", {}, parseError(text)],
        [inWorktree, "git_rebase_abort", {}, parseError(text)],
    ]);
    assert.deepEqual(state(), before);

    // The answer of a run that finished a checkout names what it kept: nothing here.
    await expectCalls([[inWorktree, "artifact_sync", {}, ok({
        artifact_id: ID, branch: BRANCH, commit_hash: to, committed: false, kept: [], short_hash: to.slice(0, 7), status: "ok",
    })]]);
    assert.equal(readFileSync(join(wt, "cut-b.txt"), "utf8"), "theirs b\n");
    assert.equal(git(wt, "status", "--porcelain"), "M README.md");
    assert.equal(gitRun(wt, "cat-file", "-e", "HEAD:cut-a.txt").status, 0);
    assert.throws(() => readFileSync(join(gitDir, "tarvic-checkout")));
    git(wt, "checkout", "-q", "--", "README.md");
});

test("a sync with a message that finished a cut-off checkout and kept a file commits nothing; the next one commits", async () => {
    // A sync killed before its fast-forward wrote cut-c.txt, which origin's new commit adds; then
    // an agent wrote the file.
    const from = head();
    const to = otherPushes("cut-c.txt", "theirs c\n");
    git(wt, "fetch", "-q", "origin");
    write(join(wt, "cut-c.txt"), "mine\n");
    const gitDir = git(wt, "rev-parse", "--absolute-git-dir");
    write(join(gitDir, "tarvic-checkout"), `command sync\nartifact ${ID}\nkind advance\nfrom ${from}\nto ${to}\n` +
        `from-head refs/heads/${BRANCH}\nhead refs/heads/${BRANCH}\n`);
    const text = "Nothing was committed: the files in `kept` hold neither the version before nor the one after the cut-off sync; " +
        `look at them, then run \`tarvic artifact sync -m 'agent sync' ${ID}\` again.`;
    await expectCalls([[inWorktree, "artifact_sync", { message: "agent sync" },
        failed({ artifact_id: ID, branch: BRANCH, kept: ["cut-c.txt"], message: text, status: "kept_files" })]]);
    assert.equal(head(), to);
    assert.equal(originTip(), to);
    assert.equal(readFileSync(join(wt, "cut-c.txt"), "utf8"), "mine\n");
    assert.throws(() => readFileSync(join(gitDir, "tarvic-checkout")));

    const answer = await call(inWorktree.client, "artifact_sync", { message: "agent sync" });
    const made = originTip();
    assert.deepEqual(answer, synced(made, true));
    assert.equal(git(wt, "rev-parse", "HEAD^"), to);
    assert.equal(git(origin, "show", `${made}:cut-c.txt`), "mine");
});

test("paths and ids that lead out of the repository are refused; a link is diffed as its text", async () => {
    const secret = join(outside, "secret.txt");
    symlinkSync(secret, join(wt, "link"));
    try {
        const diff = JSON.parse((await call(inWorktree.client, "git_diff", { file_path: "link" })).text);
        assert.deepEqual([diff.path, diff.status, diff.modifiedContent], ["link", "added", secret]);
        const listed = await call(inWorktree.client, "git_diff", {});
        assert.deepEqual(JSON.parse(listed.text).map((file) => [file.path, file.status]), [["link", "added"]]);
        for (const path of ["../../../outside/secret.txt", secret, "a/../../../../outside/secret.txt"]) {
            await expectCalls([[inWorktree, "git_diff", { file_path: path },
                parseError(`Failed to get file diff: Path must be relative and inside the repository: ${path}`)]]);
        }
    } finally {
        unlinkSync(join(wt, "link"));
    }

    // "../../outside" would name the outside repository as the artifact's worktree.
    const id = "../../outside";
    const refusal = `Invalid artifact ID "${id}": an ID must not be empty, be ".", or contain "/", "\\", ".." or control characters.`;
    const untouched = () => [git(outside, "status", "--porcelain"), gitRun(outside, "rev-parse", "-q", "--verify", "HEAD").stdout];
    const before = untouched();
    const codeHead = head(code);
    await expectCalls([
        [inCode, "artifact_commit", { artifact_id: id, message: "m" }, parseError(refusal)],
        [inCode, "artifact_sync", { artifact_id: id, message: "m" }, parseError(refusal)],
        [inCode, "artifact_sync", { artifact_id: id }, parseError(refusal)],
        [inCode, "artifact_status", { artifact_id: id }, parseError(refusal)],
        [inCode, "artifact_pr_create", { artifact_id: id },
            failed({ error: { code: "artifact_not_found", message: `Artifact '${id}' not found. Check the ID and try again.` } })],
    ]);
    assert.deepEqual(untouched(), before);
    assert.equal(head(code), codeHead);
});

test("from the code root on main; a detached HEAD; a repository without origin; the artifact status", async () => {
    const noId = "No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly.";
    const notOnBranch = "Not on artifact branch. Current: main, expected: artifact/DEMO-def456";
    const codeHead = head(code);
    await expectCalls([
        [inCode, "artifact_commit", { artifact_id: "DEMO-def456", message: "x" }, parseError(notOnBranch)],
        [inCode, "artifact_sync", { artifact_id: "DEMO-def456", message: "x" }, parseError(notOnBranch)],
        [inCode, "artifact_commit", { message: "x" }, parseError(noId)],
        [inCode, "artifact_sync", {}, parseError(noId)],
        [inCode, "artifact_status", {}, parseError(noId)],
        [inCode, "artifact_pr_create", {}, failed({ error: { code: "config_error", message: noId } })],
    ]);
    assert.equal(head(code), codeHead);

    git(other, "checkout", "-q", "--detach", `origin/${BRANCH}`);
    const lonely = join(root, "lonely");
    mkdirSync(lonely);
    git(lonely, "init", "-q", "-b", "main");
    commitFile(lonely, "x.txt", "x\n");
    await expectCalls([
        [inCode, "git_status", { repo_path: other },
            ok({ ahead: 0, behind: 0, branch: null, changed_files: [], has_remote: true, rebase_in_progress: false, uncommitted_count: 0 })],
        [inCode, "git_push", { repo_path: other }, parseError("Repository is in detached HEAD state")],
        [inCode, "git_push", { repo_path: lonely }, parseError("Push failed: NoRemote")],
        [inCode, "git_status", { repo_path: lonely },
            ok({ ahead: 0, behind: 0, branch: "main", changed_files: [], has_remote: false, rebase_in_progress: false, uncommitted_count: 0 })],
    ]);

    const status = await call(inWorktree.client, "artifact_status", {});
    assert.equal(status.isError, false, status.text);
    const fields = JSON.parse(status.text);
    assert.deepEqual(Object.keys(fields).slice(0, 13), ["artifactId", "branchName", "baseBranch", "branchExists", "hasRemote",
        "hasRemoteTrackingBranch", "currentBranch", "isActive", "hasBranchCommits", "canPublish", "hasWorktree", "worktreePath",
        "hasRebaseInProgress"]);
    assert.deepEqual([fields.artifactId, fields.branchName, fields.baseBranch, fields.branchExists, fields.hasWorktree,
        fields.worktreePath.replace(/\/$/, ""), fields.unpushedCommitCount, fields.lastCommit.hash],
    [ID, BRANCH, "main", true, true, wt, 0, head()]);
    assert.equal(status.text, JSON.stringify(fields), "compact");
});

test("the artifact status of a worktree whose index libgit2 cannot read fails rather than show it clean", async () => {
    write(join(wt, "README.md"), "changed\n");
    git(wt, "update-index", "--split-index");
    try {
        assert.equal(git(wt, "status", "--porcelain"), "M README.md");
        await expectCalls([[inWorktree, "artifact_status", {},
            parseError(`Cannot show the status: the index of ${wt} uses git's split index, which this program cannot read; ` +
                "run `git update-index --no-split-index` (and `git config core.splitIndex false`) and try again")]]);
    } finally {
        git(wt, "update-index", "--no-split-index");
        git(wt, "checkout", "--", "README.md");
    }
});

test("git_diff where the only commit is empty, and libgit2's failure where it cannot read a skipped file", async () => {
    // git's index of an empty first commit holds no entry, and the empty tree as its cache tree.
    const empty = join(root, "empty");
    mkdirSync(empty);
    git(empty, "init", "-q", "-b", "main");
    git(empty, "commit", "-q", "--allow-empty", "-m", "init");
    write(join(empty, "new.txt"), "n\n");
    // A staged file marked skip-worktree and then emptied, beside an untracked file: the index
    // recorded another size, and libgit2 refuses to read the file.
    const skipped = join(root, "skipped");
    mkdirSync(skipped);
    git(skipped, "init", "-q", "-b", "main");
    commitFile(skipped, "README.md", "r\n");
    write(join(skipped, "lines.txt"), Array.from({ length: 21 }, (_, k) => `${k}\n`).join(""));
    git(skipped, "add", "lines.txt");
    git(skipped, "update-index", "--skip-worktree", "lines.txt");
    write(join(skipped, "lines.txt"), "");
    write(join(skipped, "untracked.txt"), "u\n");
    await expectCalls([
        [inCode, "git_diff", { repo_path: empty }, ok([{ path: "new.txt", status: "added", additions: 1, deletions: 0 }])],
        [inCode, "git_diff", { repo_path: skipped },
            parseError("Failed to list changed files: file changed before we could read it; class=Filesystem (30)")],
    ]);
});

test("pull requests: the refusals that name the next step, created, already there, and an unknown artifact", async () => {
    const pushHint = "Push the branch first. Use `artifact_sync` (commit + rebase + push pipeline) or `git_push`, then retry `artifact_pr_create`.";
    const restackHint = "Restack onto the parent's tip first (the stack/git panel's Restack action, or `artifact_sync`), then retry `artifact_pr_create`. Opening the PR while behind balloons its diff with the parent's commits.";
    const parent = "artifact/DEMO-def456";
    await expectCalls([[inWorktree, "artifact_pr_create", {}, parseError(`\`origin\` URL is not a recognized GitHub URL: ${origin}`)]]);
    commitFile(wt, "pr.txt", "pr\n");
    await expectCalls([[inWorktree, "artifact_pr_create", {},
        failed({ artifact_id: ID, branch: BRANCH, hint: pushHint, status: "needs_push", unpushed_count: 1 })]]);
    await expectCalls([[inWorktree, "artifact_sync", {}, synced(head(), false)]]);
    // A stacked parent two commits ahead of the branch.
    const parentTree = join(code, ".worktrees/DEMO-def456");
    git(code, "worktree", "add", "-q", "-b", parent, parentTree, BRANCH);
    commitFile(parentTree, "p1.txt", "1\n");
    commitFile(parentTree, "p2.txt", "2\n");
    await expectCalls([[inWorktree, "artifact_pr_create", { base: parent },
        failed({ artifact_id: ID, behind: 2, branch: BRANCH, hint: restackHint, parent, status: "behind_parent" })]]);

    git(code, "remote", "set-url", "origin", "https://github.com/demo/app.git");
    await expectCalls([
        [inWorktree, "artifact_pr_create", {}, ok({ artifact_id: ID, base: "main", head: BRANCH, owner: "demo", repo: "app",
            status: "ok", url: "https://github.com/demo/app/pull/7" })],
        [inWorktree, "artifact_pr_create", { artifact_id: "DEMO-zzz999" },
            failed({ error: { code: "artifact_not_found", message: "Artifact 'DEMO-zzz999' not found. Check the ID and try again." } })],
    ]);
    const again = await call(inWorktree.client, "artifact_pr_create", { title: "", body: "Notes" });
    assert.equal(again.isError, true);
    const refused = JSON.parse(again.text);
    assert.deepEqual(Object.keys(refused), ["artifact_id", "fallback_url", "message", "status"]);
    assert.deepEqual([refused.artifact_id, refused.message, refused.status], [ID, "A pull request already exists for this branch.", "failed"]);
    const compare = new URL(refused.fallback_url);
    assert.equal(`${compare.origin}${decodeURIComponent(compare.pathname)}`, `https://github.com/demo/app/compare/main...${BRANCH}`);
    assert.deepEqual([compare.searchParams.get("title"), compare.searchParams.get("body")], ["task: Fix login", `Notes\n\nArtifact-Id: ${ID}`]);

    // Both requests carried the token that only the daemon holds.
    const requests = await fake.stop();
    assert.deepEqual(requests.map((r) => [r.method, r.target]), [["POST", "/repos/demo/app/pulls"], ["POST", "/repos/demo/app/pulls"]]);
    for (const r of requests) assert.ok(r.authorization.endsWith(` ${TOKEN}`), r.authorization);
    assert.deepEqual(requests.map((r) => JSON.parse(r.body)), [
        { title: "task: Fix login", head: BRANCH, base: "main", body: `Artifact-Id: ${ID}`, draft: false },
        { title: "task: Fix login", head: BRANCH, base: "main", body: `Notes\n\nArtifact-Id: ${ID}`, draft: false },
    ]);
    await waitFor("the pull-request notification", () => daemon.lines().includes(change("pr_created")));
    assert.equal(daemon.lines().filter((line) => line === change("pr_created")).length, 1);
    // Pushes, statuses, diffs and rebases publish nothing; failed calls neither.
    const actions = daemon.lines().map((line) => JSON.parse(line)).filter((m) => m.type === "ChangeEvent").map((m) => m.event.action);
    assert.deepEqual(new Set(actions), new Set(["committed", "synced", "pr_created"]));
    assert.equal(actions.length, 5 + 19 + 1);
    for (const session of [inWorktree, inCode]) {
        assert.ok(!session.stderr().includes(TOKEN) && !session.stderr().includes("Warning"), session.stderr());
    }
});
