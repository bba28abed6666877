// Bundles the overlay into one script. `--check` rebuilds in memory and fails when the committed
// bundle differs; `--out FILE` writes the bundle somewhere else than dist/overlay.js.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import * as esbuild from "esbuild";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const committed = join(root, "dist", "overlay.js");

export async function buildBundle() {
    const result = await esbuild.build({
        absWorkingDir: root,
        entryPoints: ["src/main.ts"],
        bundle: true,
        format: "iife",
        platform: "browser",
        target: "es2020",
        minify: true,
        charset: "ascii",
        legalComments: "eof",
        jsx: "automatic",
        jsxImportSource: "preact",
        define: { "process.env.NODE_ENV": '"production"' },
        write: false,
        logLevel: "warning",
    });
    return Buffer.from(result.outputFiles[0].contents);
}

function sizes(bytes) {
    return `${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzipped`;
}

const args = process.argv.slice(2);
const bundle = await buildBundle();
if (args[0] === "--check") {
    let current = null;
    try {
        current = readFileSync(committed);
    } catch {
        // missing counts as stale
    }
    if (!current || !current.equals(bundle)) {
        console.error("widget/dist/overlay.js is stale: run `npm run build` in widget/ and commit it");
        process.exit(1);
    }
    console.log(`widget/dist/overlay.js is fresh (${sizes(bundle)})`);
} else {
    const out = args[0] === "--out" && args[1] ? resolve(args[1]) : committed;
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, bundle);
    console.log(`${out}: ${sizes(bundle)}`);
}
