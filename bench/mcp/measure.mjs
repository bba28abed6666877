// Times one MCP server over standard input and output: from the process start to the answer of
// `initialize`, and one `tools/call` from its request to its answer. Prints one JSON line per run.
// With the tool "-" it times the command from its start to its exit instead (a floor). The
// listing's ids and the titles it names are kept, so that two servers' answers can be compared.
//   node measure.mjs RUNS TIMEOUT_SECONDS CWD TOOL ARGUMENTS_JSON COMMAND ARGS...
import { spawn } from "node:child_process";

const [runs, limit, cwd, tool, argsJson, command, ...args] = process.argv.slice(2);
const INITIALIZE = JSON.stringify({
    jsonrpc: "2.0", id: 0, method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } },
});

function exited() {
    return new Promise((resolve, reject) => {
        const started = process.hrtime.bigint();
        const child = spawn(command, args, { cwd, stdio: "ignore" });
        child.on("error", reject);
        child.on("exit", () => resolve({ exit_ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
}

function once() {
    return new Promise((resolve, reject) => {
        const started = process.hrtime.bigint();
        const child = spawn(command, args, { cwd, stdio: ["pipe", "pipe", "ignore"] });
        const timer = setTimeout(() => {
            child.kill("SIGKILL");
            reject(new Error(`no answer within ${limit} s`));
        }, Number(limit) * 1000);
        let buffer = "";
        let initialized = 0n;
        let called = 0n;
        child.stdout.setEncoding("utf8");
        child.stdout.on("data", (chunk) => {
            // Only the new chunk is searched for the end of the line: answers run to megabytes.
            if (chunk.indexOf("\n") < 0) {
                buffer += chunk;
                return;
            }
            buffer += chunk;
            let newline;
            while ((newline = buffer.indexOf("\n")) >= 0) {
                const line = buffer.slice(0, newline);
                buffer = buffer.slice(newline + 1);
                const message = JSON.parse(line);
                if (message.id === 0) {
                    initialized = process.hrtime.bigint();
                    called = initialized;
                    child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
                    child.stdin.write(JSON.stringify({
                        jsonrpc: "2.0", id: 1, method: "tools/call",
                        params: { name: tool, arguments: JSON.parse(argsJson) },
                    }) + "\n");
                } else if (message.id === 1) {
                    const answered = process.hrtime.bigint();
                    clearTimeout(timer);
                    child.stdin.end();
                    child.kill("SIGTERM");
                    const text = message.result?.content?.map((item) => item.text).join("") ?? "";
                    resolve({
                        initialize_ms: Number(initialized - started) / 1e6,
                        call_ms: Number(answered - called) / 1e6,
                        listed: new Set(text.match(/\b(?:DEMO|TASK)-[A-Za-z0-9]+/g) ?? []).size,
                        numbers: [...new Set((text.match(/(?:Fix|Add|Remove|Speed up|Document|Refactor|Test|Rename) [a-z]+ [a-z]+ [a-z]+ [0-9]+/g) ?? [])
                            .map((title) => Number(title.split(' ').pop())))].sort((a, b) => a - b).join(','),
                    });
                }
            }
        });
        child.on("error", reject);
        child.stdin.write(INITIALIZE + "\n");
    });
}

for (let i = 0; i < Number(runs); i++) console.log(JSON.stringify(await (tool === "-" ? exited() : once())));
