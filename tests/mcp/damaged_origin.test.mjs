// The artifact_sync tool of `tarvic mcp serve` through the official client, against an origin on a
// local path whose newest loose object is damaged: someone else pushed a commit to the artifact
// branch, and the blob it added is cut short, or deflated again under a header claiming fewer
// bytes than it holds. Each call answers within seconds with the object's error naming origin's
// folder, taking nothing from origin; with the object whole again, the same server syncs.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { damages, timedCall } from "./damage.mjs";
import { cleanup, connect, makeHome, makeProject, registerProject, write } from "./harness.mjs";

const { root, env } = makeHome();
const project = join(root, "proj");
const code = join(root, "code");
const origin = join(root, "origin.git");
const other = join(root, "other");
const ID = "DEMO-abc123";
const BRANCH = `artifact/${ID}`;
const wt = join(code, ".worktrees", ID);

function git(cwd, ...args) {
    const result = spawnSync("git", args, { cwd, env, encoding: "utf8" });
    assert.equal(result.status, 0, `git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim();
}
function commitFile(cwd, name, text) {
    write(join(cwd, name), text);
    git(cwd, "add", name);
    git(cwd, "commit", "-q", "-m", `change ${name}`);
    return git(cwd, "rev-parse", "HEAD");
}

makeProject(project);
registerProject(env, project, code);
git(root, "init", "-q", "--bare", "-b", "main", origin);
git(root, "clone", "-q", origin, code);
git(code, "config", "user.name", "T");
git(code, "config", "user.email", "t@example.com");
write(join(code, ".git/info/exclude"), ".worktrees/\n");
commitFile(code, "README.md", "hello\n");
git(code, "push", "-q", "origin", "main");
git(code, "worktree", "add", "-q", "-b", BRANCH, wt, "main");
commitFile(wt, "notes.md", "my notes\n");
git(wt, "push", "-q", "-u", "origin", BRANCH);
git(root, "clone", "-q", "-b", BRANCH, origin, other);
const theirs = commitFile(other, "theirs.txt", "their new line\n");
git(other, "push", "-q", "origin", BRANCH);
const blob = git(other, "rev-parse", "HEAD:theirs.txt");
const objectFile = join(origin, "objects", blob.slice(0, 2), blob.slice(2));
const wholeBytes = readFileSync(objectFile);

let session;
before(async () => {
    session = await connect(env, { project, cwd: wt });
});
after(async () => {
    await session?.close();
    await cleanup(root);
});

test("artifact_sync ends with the damaged object of origin, then syncs once it is whole", async () => {
    chmodSync(objectFile, 0o644);
    const refs = () => git(code, "for-each-ref", "--format=%(refname) %(objectname)");
    const before = refs();
    for (const how of ["truncated", "fewer"]) {
        const { reason, made } = damages[how];
        writeFileSync(objectFile, made(wholeBytes));
        assert.deepEqual(await timedCall(session, "artifact_sync", {}), {
            text: JSON.stringify({
                error: {
                    code: "parse_error",
                    message: `Cannot read the repository at ${origin}: object ${blob} is damaged (${reason})`,
                },
            }),
            isError: true,
        }, how);
        assert.equal(refs(), before, `${how}: no reference changed`);
        const taken = spawnSync("git", ["cat-file", "-e", blob], { cwd: code, env });
        assert.notEqual(taken.status, 0, `${how}: the blob was not taken`);
    }
    writeFileSync(objectFile, wholeBytes);
    const synced = await timedCall(session, "artifact_sync", {});
    assert.equal(synced.isError, false, synced.text);
    assert.equal(git(wt, "rev-parse", "HEAD"), theirs);
});
