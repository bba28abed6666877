// The artifact_sync tool of `tarvic mcp serve` through the official client, cancelled by its
// client while the fetch brings a large file someone else pushed: from origin on a local path
// (its objects packed, read by this program's side of the fetch) and served over smart HTTP (the
// test server). The fetch ends within moments of the cancel, well before the file would have
// arrived: the quarantine and the artifact's lock go, no reference moves and nothing of what came
// is kept; the next call syncs the file.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
    artifactOnOrigin, cleanup, commitIn, connect, gitIn, makeHome, makeProject, startGitServer,
} from "./harness.mjs";

const { root, env } = makeHome();
const project = join(root, "proj");
const ID = "DEMO-abc123";
const BRANCH = `artifact/${ID}`;
// Large enough that the fetch takes a while under the sanitizers too.
const SIZE = 64 << 20;

const git = (cwd, ...args) => gitIn(env, cwd, ...args);
makeProject(project);
const { origin, code, other, wt } = artifactOnOrigin(env, root, project, ID);
const objects = join(code, ".git", "objects");
const artifactLock = join(code, ".git", "tarvic-locks", ID);
// Random bytes stored as they are, with no search for deltas among large files: quick to commit,
// push and pack.
for (const repository of [origin, other]) {
    git(repository, "config", "core.compression", "0");
    git(repository, "config", "core.bigFileThreshold", "1m");
}

let session;
let server;
before(async () => {
    server = await startGitServer(root, join(root, "server-home"));
    session = await connect(env, { project, cwd: wt });
});
after(async () => {
    await session?.close();
    await server?.stop();
    await cleanup(root);
});

// The quarantine folders of the code repository.
const quarantines = () => readdirSync(objects).filter((name) => name.startsWith("tmp_objdir"));
// The bytes of the packs the quarantines hold so far.
function quarantined() {
    let bytes = 0;
    for (const folder of quarantines()) {
        try {
            for (const name of readdirSync(join(objects, folder, "pack"))) {
                bytes += statSync(join(objects, folder, "pack", name)).size;
            }
        } catch {
            // Gone meanwhile.
        }
    }
    return bytes;
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("a cancelled artifact_sync ends its fetch at once, keeping nothing; the next one syncs", async () => {
    const refs = () => git(code, "for-each-ref", "--format=%(refname) %(objectname)");
    for (const [name, url] of [
        ["a local path", origin],
        ["smart HTTP", `http://127.0.0.1:${server.port}/origin.git`],
    ]) {
        git(code, "remote", "set-url", "origin", url);
        const big = randomBytes(SIZE);
        const theirs = commitIn(env, other, "big.bin", big);
        git(other, "push", "-q", "origin", BRANCH);
        git(origin, "repack", "-adq");
        const before = [refs(), ...readdirSync(join(objects, "pack"))].join("\n");

        const cancel = new AbortController();
        const sync = session.client.callTool({ name: "artifact_sync", arguments: {} }, undefined,
            { signal: cancel.signal, timeout: 600000 });
        let answered = null;
        sync.then((result) => (answered = result.content[0].text), (error) => (answered = String(error)));
        // Cancelled once the pack has begun to arrive.
        while (quarantined() === 0) {
            assert.equal(answered, null, `${name}: the sync ended before its pack arrived`);
            await pause(5);
        }
        const arrived = quarantined();
        cancel.abort();
        const cancelledAt = Date.now();
        await assert.rejects(sync, /abort/i);
        // The fetch ends: the quarantine goes with all that came, then the artifact's lock.
        let most = arrived;
        while (quarantines().length > 0 || existsSync(artifactLock)) {
            most = Math.max(most, quarantined());
            assert.ok(Date.now() - cancelledAt < 5000, `${name}: still fetching 5 s after the cancel`);
            await pause(5);
        }
        assert.ok(most < SIZE / 2, `${name}: ${most} of ${SIZE} bytes arrived after the cancel at ${arrived}`);
        assert.equal([refs(), ...readdirSync(join(objects, "pack"))].join("\n"), before, `${name}: nothing moved or kept`);
        assert.equal(git(code, "fsck", "--no-progress"), "", `${name}: git fsck`);

        const synced = await session.client.callTool({ name: "artifact_sync", arguments: {} }, undefined,
            { timeout: 600000 });
        assert.equal(synced.isError, false, synced.content[0].text);
        assert.equal(git(wt, "rev-parse", "HEAD"), theirs, name);
        assert.ok(readFileSync(join(wt, "big.bin")).equals(big), `${name}: the file arrived whole`);
    }
});
