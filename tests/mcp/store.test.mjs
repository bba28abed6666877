// The store as an agent meets it through the official client: an update that goes ahead while a
// person has the same artifact open in the editor (no lock is held across an editor), and a
// project.yaml that is there but cannot be read, which ends every tool call with an error naming
// it instead of letting defaults stand in for its settings.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";
import { call, cleanup, connect, makeHome, makeProject, run, waitFor, write } from "./harness.mjs";

const { root, env } = makeHome();
after(() => cleanup(root));
const ON_TTY = join(dirname(fileURLToPath(import.meta.url)), "../e2e/tools/on_tty.py");
const error = (code, message) => JSON.stringify({ error: { code, message } });

test("an agent's update goes ahead while a person has the artifact open in the editor", async () => {
    const project = join(root, "proj");
    makeProject(project);
    run(env, ["--project", project, "artifact", "search"]);
    const opened = join(root, "in-editor");
    const release = join(root, "release");
    const editor = join(root, "slow-editor");
    writeFileSync(editor, `#!/bin/sh\nprintf '# Mine\\n' >"$1"; touch '${opened}'\n` +
        `for _ in $(seq 1200); do [ -e '${release}' ] && exit 0; sleep 0.1; done; exit 1\n`);
    chmodSync(editor, 0o755);
    const person = spawn("python3", [ON_TTY, "--timeout", "240", process.env.TARVIC, "--project", project,
        "artifact", "update", "DEMO-abc123"], { env: { ...env, EDITOR: editor }, stdio: ["ignore", "pipe", "pipe"] });
    let personErr = "";
    person.stderr.on("data", (chunk) => (personErr += chunk));
    const personExit = new Promise((resolve) => person.on("exit", resolve));
    try {
        await waitFor("the editor", () => existsSync(opened), 120);
        const session = await connect(env, { project });
        try {
            const updated = await call(session.client, "artifact_update", { id: "DEMO-abc123", fields: { status: "done" } });
            assert.equal(updated.isError, false, updated.text);
            assert.equal(person.exitCode, null, "the person is still in the editor");
        } finally {
            await session.close();
        }
    } finally {
        writeFileSync(release, "");
    }
    assert.equal(await personExit, 1);
    const file = join(project, "artifacts/task/DEMO-abc123.md");
    const kept = personErr.match(/Your text is in (.*)\.\n$/)?.[1];
    assert.equal(personErr, `Error: Parse error: ${file} changed while you were editing; nothing was saved. ` +
        `Your text is in ${kept}.\n`);
    assert.equal(readFileSync(kept, "utf8"), "# Mine\n");
    assert.match(readFileSync(file, "utf8"), /^status: done$/m);
});

test("a project.yaml that cannot be read ends every tool call with an error naming it", async () => {
    const project = join(root, "linked");
    makeProject(project);
    write(join(root, "elsewhere/project.yaml"), "id: demo\nalias: ELS\n");
    const settings = join(project, "project.yaml");
    run(env, ["--project", project, "artifact", "search"]);
    rmSync(settings);
    symlinkSync(join(root, "elsewhere/project.yaml"), settings);
    const session = await connect(env, { project });
    try {
        const unreadable = error("io_error", `I/O error: Cannot read ${settings}: it is a symbolic link`);
        assert.deepEqual(await call(session.client, "artifact_search", {}), { text: unreadable, isError: true });
        assert.deepEqual(await call(session.client, "artifact_create", { template_type: "task", title: "X" }),
            { text: unreadable, isError: true });
    } finally {
        await session.close();
    }
});
