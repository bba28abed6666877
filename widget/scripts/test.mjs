// Bundles each test/*.test.ts(x) for Node and runs them with node's test runner. The bundles go to a
// fresh folder under node_modules/.cache so that the packages they import resolve from node_modules.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const only = process.argv.slice(2);
const tests = readdirSync(join(root, "test"))
    .filter((name) => /\.test\.tsx?$/u.test(name))
    .filter((name) => only.length === 0 || only.some((want) => name.includes(want)))
    .map((name) => join("test", name));

const cache = join(root, "node_modules", ".cache");
mkdirSync(cache, { recursive: true });
const out = mkdtempSync(join(cache, "tarvic-tests-"));
let status = 1;
try {
    await esbuild.build({
        absWorkingDir: root,
        entryPoints: tests,
        outdir: out,
        outExtension: { ".js": ".mjs" },
        bundle: true,
        packages: "external",
        platform: "node",
        format: "esm",
        target: "node20",
        jsx: "automatic",
        jsxImportSource: "preact",
        sourcemap: "inline",
        logLevel: "warning",
    });
    const files = readdirSync(out)
        .filter((name) => name.endsWith(".mjs"))
        .map((name) => join(out, name));
    const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", ...files], { stdio: "inherit" });
    status = run.status ?? 1;
} finally {
    rmSync(out, { recursive: true, force: true });
}
process.exit(status);
