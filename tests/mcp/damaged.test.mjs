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
import { deflateSync, inflateSync } from "node:zlib";
import { after, before, test } from "node:test";
import { call, cleanup, connect, makeHome, makeProject, registerProject, write } from "./harness.mjs";

const { root, env } = makeHome();
// Commits made here are the same in every run.
Object.assign(env, { GIT_AUTHOR_DATE: "1700000000 +0000", GIT_COMMITTER_DATE: "1700000000 +0000" });
const project = join(root, "proj");
const code = join(root, "code");
// Far more than a call takes, even under the sanitizers; a call that spins never answers.
const LIMIT_MS = 30000;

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

const damages = {
    truncated: {
        reason: "its stream ends early",
        made: (bytes) => bytes.subarray(0, bytes.length >> 1),
    },
    flipped: {
        reason: "its stream is corrupt",
        made: (bytes) => {
            const flipped = Buffer.from(bytes);
            flipped[flipped.length - 1] ^= 1; // the stream's own checksum
            return flipped;
        },
    },
    fewer: {
        reason: "it holds more bytes than its header claims",
        made: (bytes) => {
            const inflated = inflateSync(bytes);
            const space = inflated.indexOf(0x20);
            const nul = inflated.indexOf(0);
            const size = Number(inflated.subarray(space + 1, nul).toString()) - 1;
            return deflateSync(Buffer.concat([
                inflated.subarray(0, space + 1), Buffer.from(String(size)), inflated.subarray(nul),
            ]));
        },
    },
};

// The server's working directory stays: only the object's file is rewritten, and put back.
const objectFile = (id) => join(code, ".git/objects", id.slice(0, 2), id.slice(2));
const wholeBytes = Object.fromEntries(Object.values(objects).map((id) => [id, readFileSync(objectFile(id))]));

function damage(how, id) {
    chmodSync(objectFile(id), 0o644);
    writeFileSync(objectFile(id), damages[how].made(wholeBytes[id]));
}
const restore = (id) => writeFileSync(objectFile(id), wholeBytes[id]);

// The call's answer, or a failure once the limit has passed.
async function timedCall(session, name, args) {
    let timer;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${name} still running after ${LIMIT_MS} ms`)), LIMIT_MS);
    });
    try {
        return await Promise.race([call(session.client, name, args), limit]);
    } finally {
        clearTimeout(timer);
    }
}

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
