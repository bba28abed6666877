// Client-side navigation: history writes by the page and the browser's history events.
import assert from "node:assert/strict";
import { test } from "node:test";
import { onPathChange } from "../src/ui/navigation";
import { page } from "./dom";

test("pushes, replaces and history events report path changes only", () => {
    const { window } = page("", "http://localhost:3000/docs/a");
    const seen: string[] = [];
    const stop = onPathChange(window, (path) => seen.push(path));
    window.history.pushState({}, "", "/docs/b");
    window.history.replaceState({}, "", "/docs/b?tab=2#x");
    window.history.replaceState({}, "", "/docs/c");
    window.history.pushState({}, "", "/docs/a");
    window.dispatchEvent(new PopStateEvent("popstate"));
    assert.deepEqual(seen, ["/docs/b", "/docs/c", "/docs/a"]);
    assert.equal(window.location.pathname, "/docs/a", "the page's own history writes still happen");

    stop();
    window.history.pushState({}, "", "/docs/d");
    assert.deepEqual(seen, ["/docs/b", "/docs/c", "/docs/a"], "nothing after stopping");
    assert.equal(window.location.pathname, "/docs/d");
});

test("a back navigation through the browser is seen", async () => {
    const { window } = page("", "http://localhost:3000/one");
    window.history.pushState({}, "", "/two");
    const seen: string[] = [];
    const stop = onPathChange(window, (path) => seen.push(path));
    const popped = new Promise((done) => window.addEventListener("popstate", done, { once: true }));
    window.history.back();
    await popped;
    assert.deepEqual(seen, ["/one"]);
    stop();
});
