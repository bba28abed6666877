// The artifact_sync tool of `tarvic mcp serve` through the official client, against an origin
// someone else pushed a commit to the artifact branch to, whose new blob origin cannot give whole.
// On a local path, its loose file cut short, or deflated again under a header claiming fewer bytes
// than it holds: each call answers within seconds with the object's error naming origin's folder,
// taking nothing from origin; with the object whole again, the same server syncs. Or the blob (of
// bytes zlib stores as they are) packed with its entry's type bits changed from blob to commit, or
// a bit of its stream flipped, or its stream cut to half as the pack's last entry or where it is in
// a pack written with `pack.compression 0`, or that pack file cut short halfway into it
// (tests/support/damage_pack.py), or absent; origin on a local path (also as a file:// URL) and
// served over smart HTTP (the test server, whose upload-pack leaves an absent blob out of the pack
// through uploadpack.packObjectsHook, and sends the blob as a delta claiming to make 2^40 bytes,
// the commits' objects without the commit asked for, or an empty pack, through
// tests/support/broken_pack_hook.py); or on a local path, moved into a pack of its own whose entry
// claims 2^40 bytes, whose index names an offset past the pack's end or one of 5 GiB, or whose
// entry is a delta on itself or on a delta whose base it is (tests/support/lone_pack.py): each call
// answers with the object's or the pack's error naming origin (its folder, or its URL without user
// information), moves no reference and keeps nothing of what came.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, cpSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { damages, timedCall } from "./damage.mjs";
import {
    artifactOnOrigin, cleanup, commitIn, connect, makeHome, makeProject, startGitServer, write,
} from "./harness.mjs";

const SUPPORT = join(dirname(fileURLToPath(import.meta.url)), "../support");
const DAMAGE_PACK = join(SUPPORT, "damage_pack.py");
const LONE_PACK = join(SUPPORT, "lone_pack.py");

const { root, env } = makeHome();
const project = join(root, "proj");
const ID = "DEMO-abc123";
const BRANCH = `artifact/${ID}`;
const variants = join(root, "variants");

function run(program, cwd, ...args) {
    const result = spawnSync(program, args, { cwd, env, encoding: "utf8" });
    assert.equal(result.status, 0, `${program} ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim();
}
const git = (cwd, ...args) => run("git", cwd, ...args);

makeProject(project);
const { origin, code, other, wt } = artifactOnOrigin(env, root, project, ID);
// Random bytes: zlib stores them in a block of their own size, so that a stream cut short asks for
// more bytes than the pack holds after it.
let seed = 80;
const randomBytes = Buffer.alloc(3000).map(() => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return 1 + ((seed >>> 0) % 255);
});
const theirs = commitIn(env, other, "theirs.txt", randomBytes);
git(other, "push", "-q", "origin", BRANCH);
const blob = git(other, "rev-parse", "HEAD:theirs.txt");
const objectFile = join(origin, "objects", blob.slice(0, 2), blob.slice(2));
const wholeBytes = readFileSync(objectFile);

// The origins put in origin's place, one a case.
for (const how of ["type", "flipped"]) {
    cpSync(origin, join(variants, how), { recursive: true });
    git(join(variants, how), "repack", "-adq");
    run("python3", root, DAMAGE_PACK, how, join(variants, how, "objects"), blob);
}
for (const how of ["cut-last", "cut-stored", "cut-short"]) {
    cpSync(origin, join(variants, how), { recursive: true });
    git(join(variants, how), "-c", `pack.compression=${how === "cut-last" ? -1 : 0}`, "repack", "-adfq",
        "--window=0");
    run("python3", root, DAMAGE_PACK, how.replace("-stored", ""), join(variants, how, "objects"), blob);
}
const LONE_PACKS = ["huge", "past-end", "large-offset", "self-delta", "cycle"];
for (const how of LONE_PACKS) {
    cpSync(origin, join(variants, how), { recursive: true });
    run("python3", root, LONE_PACK, how, join(variants, how, "objects"), blob);
}
cpSync(origin, join(variants, "missing"), { recursive: true });
rmSync(join(variants, "missing", "objects", blob.slice(0, 2), blob.slice(2)), { force: true });
const brokenByServer = ["huge-delta", "no-tip", "empty"];
for (const how of ["whole", ...brokenByServer]) cpSync(origin, join(variants, how), { recursive: true });

// The server's upload-pack leaves out what origin lacks, and breaks the pack as `brokenPack` says.
const serverHome = join(root, "server-home");
const brokenPack = join(serverHome, "break");
write(join(serverHome, ".gitconfig"),
    `[uploadpack]\n\tpackObjectsHook = python3 ${join(SUPPORT, "broken_pack_hook.py")} ${brokenPack}\n`);

let session;
let server;
before(async () => {
    server = await startGitServer(root, serverHome);
    session = await connect(env, { project, cwd: wt });
});
after(async () => {
    await session?.close();
    await server?.stop();
    await cleanup(root);
});

// What a refused sync leaves as it was: the references, the packs, no quarantine.
function kept() {
    const objects = join(code, ".git", "objects");
    return [
        git(code, "for-each-ref", "--format=%(refname) %(objectname)"),
        ...readdirSync(join(objects, "pack")),
        ...readdirSync(objects).filter((name) => name.startsWith("tmp_objdir")),
    ].join("\n");
}

function useOrigin(variant, url) {
    rmSync(origin, { recursive: true, force: true });
    cpSync(join(variants, variant), origin, { recursive: true });
    rmSync(brokenPack, { force: true });
    if (brokenByServer.includes(variant)) write(brokenPack, `${variant}\n`);
    git(code, "remote", "set-url", "origin", url);
}

test("artifact_sync ends with what origin could not give, moving no reference", async () => {
    const served = `http://127.0.0.1:${server.port}/origin.git`;
    const cases = [
        ["type", origin, origin, `object ${blob} is damaged (its content does not match its id)`],
        ["flipped", origin, origin, `object ${blob} is damaged (incorrect data check)`],
        ["missing", origin, origin, `object ${blob} is damaged (missing)`],
        ["type", `http://tarvic@127.0.0.1:${server.port}/origin.git`, served, `object ${blob} is damaged (missing)`],
        ["flipped", served, served, "the pack it sent is damaged (incorrect data check)"],
        ["missing", served, served, `object ${blob} is damaged (missing)`],
        ["huge-delta", served, served, "the pack it sent is damaged (failed to apply delta)"],
        ["cut-last", origin, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        ["cut-last", `file://${origin}`, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        ["cut-stored", origin, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        ["cut-short", origin, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        ["no-tip", served, served, `object ${theirs} is damaged (missing)`],
        ["empty", served, served, `object ${theirs} is damaged (missing)`],
        ["huge", origin, origin, `object ${blob} is damaged (it holds fewer bytes than its header claims)`],
        ["past-end", origin, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        ["large-offset", origin, origin, `object ${blob} is damaged (the pack ends inside an object)`],
        // git itself reads these for ever: the call answers within the test's time limit.
        ["self-delta", origin, origin, `object ${blob} is damaged (missing delta bases)`],
        ["cycle", `file://${origin}`, origin, `object ${blob} is damaged (missing delta bases)`],
    ];
    for (const [variant, url, named, what] of cases) {
        useOrigin(variant, url);
        const before = kept();
        assert.deepEqual(await timedCall(session, "artifact_sync", {}), {
            text: JSON.stringify({
                error: { code: "parse_error", message: `Cannot read the repository at ${named}: ${what}` },
            }),
            isError: true,
        }, `${variant} from ${url}`);
        assert.equal(kept(), before, `${variant} from ${url}: nothing moved or kept`);
        assert.equal(git(code, "fsck", "--no-progress"), "", `${variant} from ${url}: git fsck`);
    }
    useOrigin("whole", origin);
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
