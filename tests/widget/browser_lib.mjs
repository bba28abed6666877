// Set-up for the overlay's browser tests: a fixture project in its own home and per-user
// directories, `tarvic dev` on a free loopback port, the static server of the fixture page, and
// the stopping of every process the test started, also when it fails or is interrupted.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer, get as httpGet } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

/** A bounded wait on a condition: resolves with its first truthy value, throws after `ms`. */
export async function waitFor(what, condition, ms = 10000) {
    const deadline = Date.now() + ms;
    for (;;) {
        let value;
        try {
            value = await condition();
        } catch {
            value = undefined;
        }
        if (value) return value;
        if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

/** The CRC-32 of a PNG chunk (zlib's own crc32 is missing from the Node of Debian 12). */
function crc32(bytes) {
    let crc = 0xffffffff;
    for (const byte of bytes) {
        crc ^= byte;
        for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
    return (crc ^ 0xffffffff) >>> 0;
}

/** A PNG of one colour, WIDTH by HEIGHT pixels. */
export function png(width, height, [r, g, b]) {
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32BE(data.length, 0);
        head.write(type, 4, "ascii");
        const crc = Buffer.alloc(4);
        crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
        return Buffer.concat([head, data, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header.set([8, 2, 0, 0, 0], 8);
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
    const pixels = Buffer.concat(Array.from({ length: height }, () => row));
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk("IHDR", header),
        chunk("IDAT", deflateSync(pixels)),
        chunk("IEND", Buffer.alloc(0)),
    ]);
}

export const GUIDE_BASE = "# Guide\n\nThe overlay reads the page.\n\n## Setup\n\nInstall the tool first.\n\n## Usage\n\nRun it often.\n";
export const GUIDE_BRANCH = "# Guide\n\nThe overlay reads the rendered page.\n\n## Setup\n\nInstall the tool first.\n\n## Usage\n\nRun it every single day.\n";
const OTHER_TAIL = "\n\n## Parts\n\n### One\n\nFirst part.\n\n### Two\n\nSecond part.\n";
export const OTHER_BASE = "# Other\n\nAnother page of the site." + OTHER_TAIL;
export const OTHER_BRANCH = "# Other\n\nAnother page of the site, changed." + OTHER_TAIL;

/**
 * The temporary root with its home and per-user directories, and a project whose branch "feature"
 * changed two paragraphs of docs/guide.md and one of docs/other.md since it left "main".
 */
export function makeFixture() {
    const root = mkdtempSync(join(process.env.TMPDIR || tmpdir(), "tarvic-widget."));
    const env = {
        PATH: process.env.PATH,
        LANG: "C.UTF-8",
        HOME: join(root, "home"),
        XDG_DATA_HOME: join(root, "data"),
        XDG_STATE_HOME: join(root, "state"),
        XDG_CONFIG_HOME: join(root, "config"),
        XDG_RUNTIME_DIR: join(root, "run"),
        TMPDIR: join(root, "tmp"),
    };
    for (const dir of ["HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"]) {
        mkdirSync(env[dir], { recursive: true, mode: 0o700 });
    }
    const project = join(root, "proj");
    mkdirSync(join(project, "docs", "public", "img"), { recursive: true });
    writeFileSync(
        join(project, "project.yaml"),
        "id: p1\nname: Demo\nbaseBranch: main\noverlay:\n  docRoots:\n    - docs\n" +
            "  imageResolver:\n    type: vite\n    publicDir: docs/public\n",
    );
    writeFileSync(join(project, "docs", "guide.md"), GUIDE_BASE);
    writeFileSync(join(project, "docs", "other.md"), OTHER_BASE);
    writeFileSync(join(project, "docs", "public", "img", "raw.png"), png(64, 64, [200, 60, 60]));
    const git = (...args) => execFileSync("git", ["-C", project, ...args], { env, stdio: "pipe" });
    git("init", "-q", "-b", "main");
    git("config", "user.name", "Ada Lovelace");
    git("config", "user.email", "ada@example.test");
    git("add", "-A");
    git("commit", "-qm", "base");
    git("checkout", "-q", "-b", "feature");
    writeFileSync(join(project, "docs", "guide.md"), GUIDE_BRANCH);
    writeFileSync(join(project, "docs", "other.md"), OTHER_BRANCH);
    git("commit", "-qam", "on the branch");
    return { root, env, project };
}

/** A port that was free a moment ago on the loopback address. */
function freePort() {
    return new Promise((resolve, reject) => {
        const server = createNetServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

/** Whether process PID holds the socket that listens on TCP port PORT. */
function listensOn(pid, port) {
    const suffix = ":" + port.toString(16).toUpperCase().padStart(4, "0");
    const inodes = new Set();
    for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
        let lines = [];
        try {
            lines = readFileSync(table, "latin1").split("\n").slice(1);
        } catch {
            // no such table on this host
        }
        for (const line of lines) {
            const fields = line.trim().split(/\s+/u);
            if (fields[3] === "0A" && fields[1]?.endsWith(suffix)) inodes.add(`socket:[${fields[9]}]`);
        }
    }
    try {
        return readdirSync(`/proc/${pid}/fd`).some((fd) => {
            try {
                return inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
            } catch {
                return false;
            }
        });
    } catch {
        return false;
    }
}

/** The processes this test started that carry its XDG_DATA_HOME: the dev server and any daemon. */
function ownProcesses(dataHome) {
    const wanted = `XDG_DATA_HOME=${dataHome}`;
    const pids = [];
    for (const entry of readdirSync("/proc")) {
        if (!/^\d+$/u.test(entry) || Number(entry) === process.pid) continue;
        try {
            if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(wanted)) pids.push(Number(entry));
        } catch {
            // gone, or not ours to read
        }
    }
    return pids;
}

function signal(pids, name) {
    for (const pid of pids) {
        try {
            process.kill(pid, name);
        } catch {
            // already gone
        }
    }
}

/**
 * Stops every process of the fixture (SIGTERM, then SIGKILL after a bounded wait) and removes its
 * directories. Synchronous, so that it also runs from the process's exit handler.
 */
export function stopOwnProcesses(fixture) {
    let pids = ownProcesses(fixture.env.XDG_DATA_HOME);
    signal(pids, "SIGTERM");
    const deadline = Date.now() + 5000;
    while (pids.length > 0 && Date.now() < deadline) {
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
        pids = ownProcesses(fixture.env.XDG_DATA_HOME);
    }
    signal(pids, "SIGKILL");
}

/** Runs `tarvic --project DIR dev --port P` in the project on a free port; resolves once it answers. */
export async function startDev(tarvic, fixture) {
    for (let attempt = 0; attempt < 5; attempt++) {
        const port = await freePort();
        const child = spawn(tarvic, ["--project", fixture.project, "dev", "--port", String(port)], {
            cwd: fixture.project,
            env: fixture.env,
            stdio: ["ignore", "ignore", "pipe"],
        });
        let stderr = "";
        child.stderr.on("data", (chunk) => (stderr += chunk));
        let exited = false;
        child.once("exit", () => (exited = true));
        const ready = await waitFor(
            "tarvic dev to answer",
            // Another server may hold the port until ours fails to bind: only our socket's answer counts.
            async () =>
                exited || (listensOn(child.pid, port) && (await fetch(`http://127.0.0.1:${port}/api/status`)).ok),
            30000,
        );
        if (ready && !exited) return { port, child, stderr: () => stderr };
        if (!stderr.includes("Failed to bind")) throw new Error(`tarvic dev did not start: ${stderr}`);
    }
    throw new Error("tarvic dev found no free port");
}

/**
 * The fixture site: every path under /docs/ is the one single-page application, which renders
 * the page of its path and follows its links with history.pushState; /img/ comes from the
 * project's public folder, so that a replaced image is what the browser loads next.
 */
export function startStaticServer(project, devPort) {
    const page = readFileSync(new URL("fixture/page.html", import.meta.url), "utf8").replaceAll("@DEV_PORT@", String(devPort));
    const server = createServer((req, res) => {
        const path = new URL(req.url, "http://localhost").pathname;
        if (path.startsWith("/img/") && !path.includes("..")) {
            try {
                const body = readFileSync(join(project, "docs", "public", path));
                res.writeHead(200, { "Content-Type": "image/png", "Cache-Control": "no-store" });
                return res.end(body);
            } catch {
                res.writeHead(404);
                return res.end();
            }
        }
        if (path.startsWith("/docs/")) {
            res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
            return res.end(page);
        }
        res.writeHead(404);
        res.end();
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port }));
    });
}

/**
 * Reads the dev server's file-event stream; `next(predicate)` waits for an event it accepts.
 * Events that arrived before are kept, so that none is missed between an action and the wait.
 * The stream is read with node:http, whose request ends for certain when destroyed (an aborted
 * fetch of Debian's Node could leave its body's reader waiting for ever).
 */
export async function openFileEvents(devPort) {
    const events = [];
    let buffer = "";
    const request = httpGet({ host: "127.0.0.1", port: devPort, path: "/api/file-events" });
    const ended = new Promise((resolve) => request.on("close", resolve));
    const response = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no answer from /api/file-events")), 10000);
        request.on("response", (res) => {
            clearTimeout(timer);
            resolve(res);
        });
        request.on("error", (error) => {
            clearTimeout(timer);
            reject(error);
        });
    });
    response.setEncoding("utf8");
    response.on("data", (chunk) => {
        buffer += chunk;
        let at;
        while ((at = buffer.indexOf("\n")) >= 0) {
            const line = buffer.slice(0, at).trim();
            buffer = buffer.slice(at + 1);
            if (line.startsWith("data:")) events.push(JSON.parse(line.slice(5)));
        }
    });
    response.on("error", () => {});
    return {
        next: (what, predicate) => waitFor(what, () => events.find(predicate)),
        close: async () => {
            request.destroy();
            await ended;
        },
    };
}

export function removeFixture(fixture) {
    rmSync(fixture.root, { recursive: true, force: true });
}
