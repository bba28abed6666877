// The git_status and git_diff tools of `tarvic mcp serve` through the official client, on a
// repository whose loose objects are damaged as a crash or a full disk leaves them (cut short, a
// byte flipped, a header claiming fewer bytes than the object holds): the blob of a changed file,
// the root tree and the head commit. Each call answers within seconds, with the damaged object's
// error or, where the object is not needed, with the undamaged answer; one server answers them
// all, the object put back whole after each.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { damages, timedCall } from "./damage.mjs";
import { cleanup, connect, makeHome, makeProject, registerProject, write } from "./harness.mjs";

const { root, env } = makeHome();
// Commits made here are the same in every run.
Object.assign(env, { GIT_AUTHOR_DATE: "1700000000 +0000", GIT_COMMITTER_DATE: "1700000000 +0000" });
const project = join(root, "proj");
const code = join(root, "code");

function git(cwd, ...args) {
    const result = spawnSync("git", args, { cwd, env, encoding: "utf8" });
    assert.equal(result.status, 0, `git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim();
}

makeProject(project);
registerProject(env, project, code);
git(root, "init", "-q", "-b", "main", code);
write(join(code, "README.md"), "hello\n");
write(join(code, "notes.md"), "one\ntwo\nthree\n");
git(code, "add", ".");
git(code, "commit", "-q", "-m", "first");
write(join(code, "notes.md"), "one\nTWO\nthree\nfour\n");

const objects = {
    blob: git(code, "rev-parse", "HEAD:notes.md"),
    tree: git(code, "rev-parse", "HEAD^{tree}"),
    commit: git(code, "rev-parse", "HEAD"),
};

// The server's working directory stays: only the object's file is rewritten, and put back.
const objectFile = (id) => join(code, ".git/objects", id.slice(0, 2), id.slice(2));
const wholeBytes = Object.fromEntries(Object.values(objects).map((id) => [id, readFileSync(objectFile(id))]));

function damage(how, id) {
    chmodSync(objectFile(id), 0o644);
    writeFileSync(objectFile(id), damages[how].made(wholeBytes[id]));
}
const restore = (id) => writeFileSync(objectFile(id), wholeBytes[id]);

let session;
before(async () => {
    session = await connect(env, { project, cwd: code });
});
after(async () => {
    await session?.close();
    await cleanup(root);
});

// Where each object is needed: the status compares ids and reads the head's commit and tree; the
// diff reads the changed file's blob as well.
const needed = {
    git_status: { blob: false, tree: true, commit: true },
    git_diff: { blob: true, tree: true, commit: true },
};

test("git_status and git_diff end with the damaged object's error, or answer as if whole", async () => {
    const good = {};
    for (const name of Object.keys(needed)) {
        good[name] = await timedCall(session, name, {});
        assert.equal(good[name].isError, false, `${name}: ${good[name].text}`);
    }
    for (const [kind, id] of Object.entries(objects)) {
        for (const [how, { reason }] of Object.entries(damages)) {
            for (const name of Object.keys(needed)) {
                damage(how, id);
                const expected = needed[name][kind]
                    ? {
                        text: JSON.stringify({
                            error: {
                                code: "parse_error",
                                message: `Cannot read the repository at ${code}: object ${id} is damaged (${reason})`,
                            },
                        }),
                        isError: true,
                    }
                    : good[name];
                assert.deepEqual(await timedCall(session, name, {}), expected, `${name}, ${kind} ${how}`);
                restore(id);
            }
        }
    }
});
