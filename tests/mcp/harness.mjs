// What the MCP tests share: an isolated home with per-user directories, a fixture project, the
// daemon with a change subscriber, the official client on `tarvic mcp serve`, and a raw child
// process for what the client cannot send. Everything started here is stopped by `cleanup`.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export const TARVIC = process.env.TARVIC;
export const PEER = process.env.DAEMON_PEER;
if (!TARVIC || !PEER) throw new Error("TARVIC and DAEMON_PEER must name the built programs");

const children = new Set();

// A home of its own: nothing reads or writes the user's directories.
export function makeHome() {
    const root = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "tarvic-mcp-"));
    const env = {
        PATH: `${dirname(TARVIC)}:${process.env.PATH}`,
        HOME: join(root, "home"),
        XDG_DATA_HOME: join(root, "data"),
        XDG_STATE_HOME: join(root, "state"),
        XDG_RUNTIME_DIR: join(root, "run"),
        TMPDIR: join(root, "tmp"),
        GIT_CONFIG_NOSYSTEM: "1",
        GIT_AUTHOR_NAME: "T",
        GIT_AUTHOR_EMAIL: "t@example.com",
        GIT_COMMITTER_NAME: "T",
        GIT_COMMITTER_EMAIL: "t@example.com",
        // Git starts no housekeeping after each commit, fetch and push: it would find nothing to
        // do in repositories this small, and each start is a process the tests wait for.
        GIT_CONFIG_COUNT: "2",
        GIT_CONFIG_KEY_0: "maintenance.auto",
        GIT_CONFIG_VALUE_0: "false",
        GIT_CONFIG_KEY_1: "receive.autogc",
        GIT_CONFIG_VALUE_1: "false",
    };
    for (const key of ["HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"]) {
        mkdirSync(env[key], { recursive: true, mode: 0o700 });
    }
    return { root, env };
}

export function write(path, text) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
}

// The fixture project: a template, two artifacts with fixed ids, an action and a pipeline.
export function makeProject(dir, id = "demo") {
    write(join(dir, "project.yaml"), id ? `id: ${id}\nname: Demo\nalias: DEMO\n` : "name: Demo\nalias: DEMO\n");
    write(join(dir, "templates/task.md"),
        "---\ndisplay:\n  icon: bug\nschema:\n  status:\n    type: text\n  priority:\n    type: number\n---\nA unit of work.\n");
    write(join(dir, "templates/note.md"), "Free-form notes.\n");
    write(join(dir, "artifacts/task/DEMO-abc123.md"),
        "---\nid: DEMO-abc123\ntype: task\ntitle: Fix login\nstatus: todo\npriority: 2\n---\n# Fix login\n\nThe form aaa resets.\n");
    write(join(dir, "artifacts/task/DEMO-def456.md"),
        "---\nid: DEMO-def456\ntype: task\ntitle: Add search\nstatus: Done\n---\n# Add search\n");
    write(join(dir, "actions/review.md"), "---\ncommand: echo review\n---\nReview the change.\n");
    write(join(dir, "pipelines/standard.md"), "---\nstages:\n- value: Todo\n- value: Done\n---\n");
}

// Links the project to its code repository in the per-user database (created by a first run).
export function registerProject(env, project, code) {
    run(env, ["--project", project, "artifact", "search"]);
    const db = join(env.XDG_DATA_HOME, "com.tarvic.app/tarvic.db");
    const inserted = spawnSync("sqlite3", ["-batch", db,
        `INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '${project}', '${code}', 'Demo')`],
        { encoding: "utf8" });
    if (inserted.status !== 0) throw new Error(`registering the project: ${inserted.stderr}`);
}

// Runs git in `cwd` with `env`; gives its output, or throws with its error.
export function gitIn(env, cwd, ...args) {
    const result = spawnSync("git", args, { cwd, env, encoding: "utf8" });
    if (result.status !== 0) throw new Error(`git ${args.join(" ")}: ${result.stderr}`);
    return result.stdout.trim();
}

// Writes and commits one file (text or bytes) in `cwd`; gives the new commit.
export function commitIn(env, cwd, name, content) {
    write(join(cwd, name), content);
    gitIn(env, cwd, "add", name);
    gitIn(env, cwd, "commit", "-q", "-m", `change ${name}`);
    return gitIn(env, cwd, "rev-parse", "HEAD");
}

// Under `root`: a bare origin ("origin.git"), the code repository cloned from it ("code", linked
// to `project`) with the artifact `id`'s worktree on its branch, which holds a commit of its own
// pushed to origin, and a second clone of that branch ("other") that stands for someone else.
export function artifactOnOrigin(env, root, project, id) {
    const origin = join(root, "origin.git");
    const code = join(root, "code");
    const other = join(root, "other");
    const branch = `artifact/${id}`;
    const wt = join(code, ".worktrees", id);
    const git = (cwd, ...args) => gitIn(env, cwd, ...args);
    registerProject(env, project, code);
    git(root, "init", "-q", "--bare", "-b", "main", origin);
    git(root, "clone", "-q", origin, code);
    git(code, "config", "user.name", "T");
    git(code, "config", "user.email", "t@example.com");
    write(join(code, ".git/info/exclude"), ".worktrees/\n");
    commitIn(env, code, "README.md", "hello\n");
    git(code, "push", "-q", "origin", "main");
    git(code, "worktree", "add", "-q", "-b", branch, wt, "main");
    commitIn(env, wt, "notes.md", "my notes\n");
    git(wt, "push", "-q", "-u", "origin", branch);
    git(root, "clone", "-q", "-b", branch, origin, other);
    return { origin, code, other, branch, wt };
}

export function run(env, args, options = {}) {
    return spawnSync(TARVIC, args, { env, encoding: "utf8", ...options });
}

// Waits for `test` to hold, polling every 20 ms; fails after `seconds`.
export async function waitFor(what, test, seconds = 30) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
        if (await test()) return;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

function track(child) {
    children.add(child);
    child.on("exit", () => children.delete(child));
    return child;
}

// The daemon and a subscriber to every project's changes; `lines()` gives what it has seen.
export async function startDaemon(env) {
    const daemon = track(spawn(TARVIC, ["daemon", "run"], { env, stdio: ["ignore", "ignore", "pipe"] }));
    let daemonErr = "";
    daemon.stderr.on("data", (chunk) => (daemonErr += chunk));
    // Generous bounds: the sanitizer builds start slowly on a busy machine.
    await waitFor("the daemon", () => {
        if (daemon.exitCode !== null) throw new Error(`the daemon exited: ${daemonErr}`);
        // The peer is started only once the socket is there.
        if (!existsSync(join(env.XDG_DATA_HOME, "com.tarvic.app/daemon.sock"))) return false;
        const ping = spawnSync(PEER, ["send", '{"type":"Ping"}'], { env, encoding: "utf8" });
        return ping.stdout.trim() === '{"type":"Pong"}';
    }, 60);
    const subscriber = track(spawn(PEER, ["subscribe"], { env, stdio: ["ignore", "pipe", "inherit"] }));
    let seen = "";
    subscriber.stdout.on("data", (chunk) => (seen += chunk));
    const log = join(env.XDG_STATE_HOME, "com.tarvic.app/daemon.log");
    await waitFor("the subscription", () => {
        try {
            return readFileSync(log, "utf8").includes("SubscribeChanges START");
        } catch {
            return false;
        }
    }, 60);
    return { lines: () => seen.split("\n").filter((line) => line) };
}

// The official client on `tarvic [--project P] mcp serve` started in `cwd`; its standard error
// is collected in `stderr()`.
export async function connect(env, { project, cwd } = {}) {
    const args = project ? ["--project", project, "mcp", "serve"] : ["mcp", "serve"];
    const transport = new StdioClientTransport({ command: TARVIC, args, env, cwd, stderr: "pipe" });
    let stderr = "";
    transport.stderr.on("data", (chunk) => (stderr += chunk));
    const client = new Client({ name: "tarvic-tests", version: "1.0.0" });
    await client.connect(transport);
    return { client, stderr: () => stderr, close: () => client.close() };
}

// The text and error flag of a tool call.
export async function call(client, name, args) {
    const result = await client.callTool({ name, arguments: args });
    return { text: result.content[0].text, isError: result.isError };
}

// A raw server process: `send` writes lines, `next` reads the next answer, `end` closes its
// input and gives its exit status and standard error.
export function rawServer(env, args) {
    const child = track(spawn(TARVIC, [...args, "mcp", "serve"], { env, stdio: ["pipe", "pipe", "pipe"] }));
    let out = "";
    let err = "";
    const waiters = [];
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    child.stdout.on("data", (chunk) => {
        out += chunk;
        let newline;
        while ((newline = out.indexOf("\n")) >= 0 && waiters.length) {
            const line = out.slice(0, newline);
            out = out.slice(newline + 1);
            waiters.shift()(line);
        }
    });
    child.stderr.on("data", (chunk) => (err += chunk));
    return {
        // Closes the reading end of the server's standard output.
        closeOutput: () => child.stdout.destroy(),
        send: (...lines) => child.stdin.write(lines.map((line) => line + "\n").join("")),
        next: () =>
            new Promise((resolve) => {
                const newline = out.indexOf("\n");
                if (newline >= 0) {
                    const line = out.slice(0, newline);
                    out = out.slice(newline + 1);
                    resolve(line);
                } else {
                    waiters.push(resolve);
                }
            }),
        end: async () => {
            child.stdin.end();
            const code = await exited;
            return { code, stderr: err, stdout: out };
        },
    };
}

// The first line a server started here prints (its address or port), once it listens; fails when
// `what` ends first.
function firstLine(child, what) {
    return new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            if (out.includes("\n")) resolve(out.trim());
        });
        child.on("exit", () => reject(new Error(`${what} did not start`)));
    });
}

// The fake GitHub on loopback serving `routes` (tests/support/fake_github_main.cc); `base` is its
// address. `stop()` ends it and gives the requests it saw.
export async function startFakeGitHub(dir, routes) {
    const script = join(dir, "fake-github.json");
    const log = join(dir, "fake-github.log");
    writeFileSync(script, JSON.stringify(routes));
    const child = track(spawn(process.env.FAKE_GITHUB, ["--script", script, "--log", log],
        { stdio: ["pipe", "pipe", "inherit"] }));
    const exited = new Promise((resolve) => child.on("exit", resolve));
    const base = await firstLine(child, "the fake GitHub");
    return {
        base,
        stop: async () => {
            child.stdin.end();
            await exited;
            return readFileSync(log, "utf8").split("\n").filter((line) => line).map((line) => JSON.parse(line));
        },
    };
}

// The smart-HTTP git server of the tests (tests/support/git_http_server.cc) serving the
// repositories below `root`, run with `home` as its home (its git reads the configuration there);
// `port` is its port. `stop()` ends it.
export async function startGitServer(root, home) {
    const child = track(spawn(process.env.TARVIC_GIT_HTTP_SERVER, ["--root", root],
        { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "inherit"] }));
    const exited = new Promise((resolve) => child.on("exit", resolve));
    const port = Number(await firstLine(child, "the git server"));
    return {
        port,
        stop: async () => {
            child.stdin.end();
            await exited;
        },
    };
}

export const INITIALIZE =
    '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",' +
    '"capabilities":{},"clientInfo":{"name":"raw","version":"1"}}}';
export const INITIALIZED = '{"jsonrpc":"2.0","method":"notifications/initialized"}';

// Stops every process started here (SIGKILL after 5 s) and removes the home.
export async function cleanup(root) {
    await Promise.all(
        [...children].map(
            (child) =>
                new Promise((resolve) => {
                    if (child.exitCode !== null || child.signalCode !== null) return resolve();
                    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
                    child.on("exit", () => {
                        clearTimeout(timer);
                        resolve();
                    });
                    child.kill("SIGTERM");
                }),
        ),
    );
    // A daemon that a change publication started on its own carries this home's data folder. The
    // publication runs beside the server's work and may fork the daemon as the server ends, so the
    // home goes once a look finds none left, looking again when one came back to write in it.
    if (!root) return;
    for (let round = 1; ; round++) {
        await stopOwnDaemons(join(root, "data"));
        try {
            rmSync(root, { recursive: true, force: true });
            return;
        } catch (error) {
            if (error.code !== "ENOTEMPTY" || round === 5) throw error;
        }
    }
}

// SIGTERM to every process carrying `dataHome`, SIGKILL to those left after 5 s.
async function stopOwnDaemons(dataHome) {
    const wanted = `XDG_DATA_HOME=${dataHome}`;
    const found = [];
    for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
            if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(wanted)) {
                process.kill(Number(pid), "SIGTERM");
                found.push(Number(pid));
            }
        } catch {
            // Gone already, or not ours to read.
        }
    }
    // A zombie has ended too: nothing may reap it where the tests run as the first process.
    const running = (pid) => {
        try {
            return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
        } catch {
            return false;
        }
    };
    const settle = async (seconds) => {
        const deadline = Date.now() + seconds * 1000;
        while (found.some(running) && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
    };
    await settle(5);
    for (const pid of found.filter(running)) process.kill(pid, "SIGKILL");
    await settle(5);
}
