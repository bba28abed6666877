// The API client against a real HTTP server on loopback: methods, paths, bodies and error texts.
import assert from "node:assert/strict";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { after, before, describe, test } from "node:test";
import { Api, apiBase, DEFAULT_PORT, findOwnScript, portFromScriptSrc } from "../src/api";
import { page } from "./dom";

describe("port of the script address", () => {
    const cases: [string | null | undefined, number][] = [
        ["http://localhost:7901/_tarvic/overlay.js", 7901],
        ["http://127.0.0.1:5000/_tarvic/overlay.js?v=2", 5000],
        ["http://localhost/_tarvic/overlay.js", DEFAULT_PORT],
        ["https://localhost:443/_tarvic/overlay.js", DEFAULT_PORT],
        ["not a url", DEFAULT_PORT],
        ["", DEFAULT_PORT],
        [null, DEFAULT_PORT],
        [undefined, DEFAULT_PORT],
    ];
    for (const [src, port] of cases) {
        test(`${String(src)} -> ${port}`, () => assert.equal(portFromScriptSrc(src), port));
    }

    test("the base names the loopback host and the port", () => {
        assert.equal(apiBase(7890), "http://localhost:7890/api");
    });

    test("the widget finds its own script element by the overlay's path", () => {
        const { document } = page(
            '<script src="/app.js"></script><script src="http://localhost:7777/_tarvic/overlay.js"></script>',
        );
        assert.equal(findOwnScript(document)?.getAttribute("src"), "http://localhost:7777/_tarvic/overlay.js");
        assert.equal(portFromScriptSrc(findOwnScript(document)?.src), 7777);
    });

    test("a page without the script uses the default port", () => {
        const { document } = page('<script src="/app.js"></script>');
        assert.equal(portFromScriptSrc(findOwnScript(document)?.src), DEFAULT_PORT);
    });
});

interface Seen {
    method: string;
    url: string;
    contentType: string | undefined;
    body: Buffer;
}

describe("calls", () => {
    let server: Server;
    let api: Api;
    const seen: Seen[] = [];
    // Answers by path: a status and a body; anything else is 200 with {"ok":true}.
    const answers = new Map<string, [number, string, string?]>();

    before(async () => {
        server = createServer((req: IncomingMessage, res) => {
            const chunks: Buffer[] = [];
            req.on("data", (chunk: Buffer) => chunks.push(chunk));
            req.on("end", () => {
                seen.push({
                    method: req.method ?? "",
                    url: req.url ?? "",
                    contentType: req.headers["content-type"],
                    body: Buffer.concat(chunks),
                });
                const [status, body, type] = answers.get((req.url ?? "").split("?")[0]!) ?? [200, '{"ok":true}'];
                res.writeHead(status, { "Content-Type": type ?? "application/json" });
                res.end(body);
            });
        });
        await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
        api = new Api(`http://127.0.0.1:${(server.address() as AddressInfo).port}/api`);
    });
    after(() => new Promise<void>((done) => server.close(() => done())));

    const last = () => seen[seen.length - 1]!;
    const json = () => JSON.parse(last().body.toString("utf8")) as unknown;

    test("status and comment list are plain GETs; the page path goes in page_url", async () => {
        await api.status();
        assert.deepEqual([last().method, last().url], ["GET", "/api/status"]);
        await api.listComments("/docs/a b?x=1&y");
        assert.equal(last().method, "GET");
        const url = new URL(last().url, "http://x");
        assert.equal(url.pathname, "/api/comments");
        assert.deepEqual([...url.searchParams], [["page_url", "/docs/a b?x=1&y"]]);
    });

    test("create posts JSON with the anchor", async () => {
        const anchor = { pageUrl: "/p", selector: "#a", contentSnapshot: "x", tagName: "p" };
        await api.createComment({ pageUrl: "/p", body: "hi", author: "Ann", commentType: "rendered-element", anchor });
        assert.deepEqual([last().method, last().url, last().contentType], ["POST", "/api/comments", "application/json"]);
        assert.deepEqual(json(), { pageUrl: "/p", body: "hi", author: "Ann", commentType: "rendered-element", anchor });
    });

    test("ids are encoded in paths", async () => {
        const id = "comment-1-a/b?c#d e";
        const encoded = "comment-1-a%2Fb%3Fc%23d%20e";
        await api.reply(id, "yes", "Bo");
        assert.deepEqual([last().method, last().url], ["POST", `/api/comments/${encoded}/reply`]);
        assert.deepEqual(json(), { body: "yes", author: "Bo" });
        await api.resolve(id);
        assert.deepEqual([last().method, last().url, last().body.length], ["POST", `/api/comments/${encoded}/resolve`, 0]);
        await api.remove(id);
        assert.deepEqual([last().method, last().url], ["DELETE", `/api/comments/${encoded}`]);
    });

    test("lines are read by query and written as JSON", async () => {
        await api.readLines("docs/a&b.md", 3, 7);
        const url = new URL(last().url, "http://x");
        assert.equal(url.pathname, "/api/files");
        assert.deepEqual([...url.searchParams], [["path", "docs/a&b.md"], ["start", "3"], ["end", "7"]]);
        await api.writeLines("docs/a.md", 2, 4, "x\ny");
        assert.deepEqual([last().method, last().url, last().contentType], ["PUT", "/api/files", "application/json"]);
        assert.deepEqual(json(), { path: "docs/a.md", start: 2, end: 4, content: "x\ny" });
    });

    test("an image goes as a multipart form with the descriptor and the named file", async () => {
        answers.set("/api/images/replace", [200, '{"success":true,"url":"/i.png?v=1","filePath":"/x","replacements":1}']);
        const descriptor = { kind: "markdown" as const, file: "docs/a.md", start: 1, end: 2, srcAsAuthored: "/i.png" };
        const answer = await api.replaceImage(descriptor, new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }), "shot.png");
        assert.equal(answer.url, "/i.png?v=1");
        assert.equal(last().method, "POST");
        assert.match(last().contentType ?? "", /^multipart\/form-data; boundary=/u);
        const form = await new Response(new Uint8Array(last().body), { headers: { "content-type": last().contentType! } }).formData();
        assert.deepEqual(JSON.parse(form.get("descriptor") as string), descriptor);
        const file = form.get("file") as File;
        assert.equal(file.name, "shot.png");
        assert.deepEqual([...new Uint8Array(await file.arrayBuffer())], [1, 2, 3]);
    });

    test("failures carry the texts the notifications show", async () => {
        answers.set("/api/diff", [500, '{"error":"git diff failed: x"}']);
        await assert.rejects(api.diff(), { message: "API error: 500 Internal Server Error" });
        answers.set("/api/comments/x/resolve", [404, '{"error":"Comment not found: x"}']);
        await assert.rejects(api.resolve("x"), { message: "Resolve failed: 404 Not Found" });
        answers.set("/api/comments/x", [404, '{"error":"Comment not found: x"}']);
        await assert.rejects(api.remove("x"), { message: "Delete failed: 404 Not Found" });
        answers.set("/api/images/replace", [409, '{"error":"Image bytes ready but no `/a.png` reference found"}']);
        await assert.rejects(api.replaceImage({ kind: "raw", src: "/a.png" }, new Blob([]), "a.png"), {
            message: "Image bytes ready but no `/a.png` reference found",
        });
        answers.set("/api/images/replace", [400, "Invalid `boundary` for `multipart/form-data` request", "text/plain"]);
        await assert.rejects(api.replaceImage({ kind: "raw", src: "/a.png" }, new Blob([]), "a.png"), {
            message: "400 Bad Request",
        });
    });
});
