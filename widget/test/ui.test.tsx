// The interface rendered in a DOM: mounting, the missing server, texts from data shown as text, and
// controls that work from the moment they show.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { afterEach, describe, test } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { Api } from "../src/api";
import { initialState, makeNotification, reducer, type Action, type State } from "../src/store";
import { TOUR_OFF } from "../src/settings";
import type { CommentThread } from "../src/types";
import { ChangeView, ThreadView } from "../src/ui/common";
import { Widget } from "../src/ui/context";
import { Controller } from "../src/ui/controller";
import { launcherTitle, Launcher } from "../src/ui/Launcher";
import { Notifications } from "../src/ui/Notifications";
import { Panel } from "../src/ui/Panel";
import { page } from "./dom";

/** A loopback port with nothing listening on it. */
async function closedPort(): Promise<number> {
    const server = createServer();
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    const { port } = server.address() as { port: number };
    await new Promise<void>((done) => server.close(() => done()));
    return port;
}

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function thread(id: string, extra: Partial<CommentThread> = {}): CommentThread {
    return {
        id,
        commentType: "rendered-element",
        state: "open",
        resolved: false,
        author: `<b>${id}</b>`,
        timestamp: new Date().toISOString(),
        text: HOSTILE,
        replies: [{ id: "r1", author: "<i>Rae</i>", timestamp: new Date().toISOString(), text: `reply ${HOSTILE}` }],
        domAnchor: { pageUrl: "/", selector: "#nowhere", contentSnapshot: "", tagName: "p", selectedText: `<script>x</script>` },
        ...extra,
    };
}

function renderWith(state: State, ui: preact.ComponentChildren): HTMLElement {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const ctl = new Controller(new Api("http://127.0.0.1:9/api"), window, 7890, false, (a: Action) => reducer(state, a), state);
    act(() => render(<Widget.Provider value={{ ctl, state, anchors: new Map() }}>{ui}</Widget.Provider>, host));
    return host;
}

function connected(): State {
    const state = initialState({ tour: TOUR_OFF, diffMarkersEnabled: true, commentMarkersEnabled: true });
    return {
        ...state,
        connected: true,
        status: { project_name: "<em>Proj</em>", user: "<u>me</u>", version: "0.1.0", doc_roots: [], artifact_id: "TRV-1\"><x>", artifact_title: "<h1>T</h1>" },
    };
}

describe("mounting", () => {
    const warnings: unknown[][] = [];
    const originalWarn = console.warn;
    afterEach(() => {
        console.warn = originalWarn;
        warnings.length = 0;
    });

    test("a shadow root at the end of the body; without a server only a console warning", async () => {
        page("<p>page</p>");
        console.warn = (...args: unknown[]) => void warnings.push(args);
        const { mount } = await import("../src/mount");
        const port = await closedPort();
        let host: HTMLElement | null = null;
        act(() => {
            host = mount(window, port);
        });
        for (let i = 0; i < 500 && warnings.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
        await act(async () => {});
        assert.ok(host);
        const root = host as unknown as HTMLElement;
        assert.equal(root.id, "tarvic-overlay-root");
        assert.equal(root.style.display, "contents");
        assert.equal(document.body.lastElementChild, root);
        const shadow = root.shadowRoot!;
        assert.ok(shadow, "an open shadow root");
        const mountEl = shadow.getElementById("tarvic-shadow-mount")!;
        assert.ok(mountEl);
        assert.deepEqual(warnings, [["[tarvic] Could not connect to dev server. Is `tarvic dev` running?"]]);
        assert.equal(mountEl.children.length, 0, "no launcher");
        assert.equal(mount(window, port), null, "a second mount does nothing");
    });
});

describe("texts from data are shown as text", () => {
    test("threads, replies, authors and selections", () => {
        page("");
        const host = renderWith(connected(), <ThreadView thread={thread("t1")} />);
        assert.equal(host.querySelectorAll("img, b, i, script").length, 0);
        assert.ok(host.textContent!.includes(HOSTILE));
        assert.ok(host.textContent!.includes("<script>x</script>"));
        assert.ok(host.textContent!.includes("<i>Rae</i>"));
        assert.equal((window as unknown as Record<string, unknown>).__pwned, undefined);
    });

    test("the panel with page and element threads", () => {
        page("");
        const state = { ...connected(), panelOpen: true, comments: [thread("t1"), thread("t2", { domAnchor: undefined, commentType: "rendered-page" })] };
        const host = renderWith(state, <Panel />);
        assert.equal(host.querySelectorAll("img, b, i, script").length, 0);
        const text = host.textContent!;
        for (const part of ["Comments", "Element comments", "Page comments", "<p>", "Page", "1 reply", "<b>t2</b>"]) {
            assert.ok(text.includes(part), part);
        }
    });

    test("an empty panel says so", () => {
        page("");
        const text = renderWith({ ...connected(), panelOpen: true }, <Panel />).textContent!;
        for (const part of ["💬", "No comments on this page yet.", "Enter inspect mode to comment on elements."]) {
            assert.ok(text.includes(part), part);
        }
    });

    test("notifications, change lines and the launcher's project, user and artifact", () => {
        page("");
        const state = {
            ...connected(),
            notifications: [makeNotification("error", "Couldn't post comment", new Error(HOSTILE))],
        };
        const host = renderWith(
            state,
            <>
                <Notifications />
                <ChangeView hunk={{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, changedNewStart: 1, changedNewLines: 1, oldText: HOSTILE, newText: "<b>new</b>" }} />
                <Launcher />
            </>,
        );
        act(() => (host.querySelector("button.launcher") as HTMLButtonElement).click());
        assert.equal(host.querySelectorAll("img, b, em, u, h1, x").length, 0);
        const text = host.textContent!;
        for (const part of [HOSTILE, "<b>new</b>", "<em>Proj</em>", "<u>me</u> · v0.1.0 · :7890", "<h1>T</h1>"]) {
            assert.ok(text.includes(part), part);
        }
        const link = host.querySelector("a[title='Open in Tarvic']")!;
        assert.equal(link.getAttribute("href"), "tarvic://TRV-1%22%3E%3Cx%3E");
    });
});

/** Lets every pending promise settle, and nothing else: no timer and no animation frame runs. */
async function settle(): Promise<void> {
    for (let i = 0; i < 50; i++) await Promise.resolve();
}

/** Resolves in the microtask after SELECTOR first matches in ROOT: before the browser could paint. */
function shows(root: ShadowRoot, selector: string): Promise<void> {
    return new Promise((resolve) => {
        const observer = new MutationObserver(() => {
            if (!root.querySelector(selector)) return;
            observer.disconnect();
            resolve();
        });
        observer.observe(root, { childList: true, subtree: true });
    });
}

function press(key: string, extra: KeyboardEventInit = {}): void {
    document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, composed: true, ...extra }));
}

const STATUS = { project_name: "Demo", user: "Ada", version: "0.1.0", doc_roots: ["docs"] };

/**
 * Mounts the widget on BODY against a server that answers each API path from ANSWERS (others with
 * 404), without a stream behind the answers, so that they arrive as promises alone. Resolves once
 * the launcher shows, in the microtask after it does.
 */
async function mountAnswered(body: string, answers: Record<string, unknown>) {
    page(body);
    globalThis.fetch = (async (input: string) => {
        const answer = answers[new URL(input).pathname];
        return { ok: answer !== undefined, status: answer === undefined ? 404 : 200, statusText: "", json: async () => answer };
    }) as unknown as typeof fetch;
    const { mount } = await import("../src/mount");
    const host = mount(window, 7890)!;
    const shadow = host.shadowRoot!;
    await shows(shadow, 'button[aria-label="Tarvic"]');
    return {
        shadow,
        find: (selector: string) => shadow.querySelector(selector),
        unmount: () => {
            render(null, shadow.getElementById("tarvic-shadow-mount")!);
            host.remove();
        },
    };
}

function click(el: Element): void {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, composed: true }));
}

// A user acts on what is on screen: between two steps the browser may paint or not, so each step
// here comes in the microtasks after the thing it uses shows, before any timer or animation frame.
describe("controls work as soon as they show", () => {
    const originalFetch = globalThis.fetch;
    afterEach(() => {
        globalThis.fetch = originalFetch;
    });
    const bounded = { timeout: 10000 };

    test("the shortcuts, Escape on the launcher's menu, inspect mode's click and the comment box", bounded, async () => {
        const answers = { "/api/status": { ...STATUS, doc_roots: [] }, "/api/comments": [] };
        const { shadow, find, unmount } = await mountAnswered('<p id="para">A paragraph to comment on.</p>', answers);
        try {
            press("C", { ctrlKey: true, shiftKey: true });
            await settle();
            assert.ok(find('aside[aria-label="Comments"]'), "the panel opens on its shortcut");
            press("C", { ctrlKey: true, shiftKey: true });
            await settle();

            click(find('button[aria-label="Tarvic"]')!);
            await settle();
            assert.ok(find('[role="menu"]'), "the launcher's menu opens");
            press("Escape");
            await settle();
            assert.equal(find('[role="menu"]'), null, "Escape closes the menu");

            press("I", { ctrlKey: true, shiftKey: true });
            await settle();
            click(document.getElementById("para")!);
            await settle();
            const box = find('textarea[placeholder="Add a comment"]');
            assert.ok(box, "a click in inspect mode opens the comment box");
            assert.equal(shadow.activeElement, box, "typed keys go into the box");
        } finally {
            unmount();
        }
    });

    test("the source lines' box has the keys as it shows", bounded, async () => {
        const answers = {
            "/api/status": STATUS,
            "/api/comments": [],
            "/api/files": { content: "Some words.", filePath: "docs/a.md" },
        };
        const body = '<article data-source-file="docs/a.md"><p id="src" data-source-start="1" data-source-end="1">Some words.</p></article>';
        const { shadow, find, unmount } = await mountAnswered(body, answers);
        try {
            press("I", { ctrlKey: true, shiftKey: true });
            await settle();
            click(document.getElementById("src")!);
            await settle();
            const edit = Array.from(shadow.querySelectorAll('[role="menu"] button')).find((b) => b.textContent === "Edit");
            assert.ok(edit, "the action menu offers Edit");
            const box = shows(shadow, "textarea.mono");
            click(edit);
            await box;
            assert.equal(shadow.activeElement, find("textarea.mono"));
        } finally {
            unmount();
        }
    });

    test("a drag that begins as the widget shows gets no comment button until the pointer is up", bounded, async () => {
        const answers = { "/api/status": STATUS, "/api/comments": [] };
        const { act } = await import("preact/test-utils");
        const { find, unmount } = await mountAnswered('<p id="para">A paragraph to select.</p>', answers);
        // The button's place comes from the selection's boxes, which jsdom does not lay out.
        const none = { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 };
        Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
        Range.prototype.getBoundingClientRect = () => none as DOMRect;
        const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
        try {
            const para = document.getElementById("para")!;
            para.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, composed: true }));
            // Whatever the widget left for after the paint runs now, and the selection grows.
            await act(async () => {});
            const range = document.createRange();
            range.setStart(para.firstChild!, 2);
            range.setEnd(para.firstChild!, 11);
            window.getSelection()!.addRange(range);
            document.dispatchEvent(new Event("selectionchange"));
            await frame();
            await settle();
            assert.equal(find(".selection-btn"), null, "no button under the dragging pointer");
            para.dispatchEvent(new MouseEvent("pointerup", { bubbles: true, composed: true }));
            await frame();
            await settle();
            assert.ok(find(".selection-btn"), "the button once the pointer is up");
        } finally {
            unmount();
        }
    });
});

test("launcher titles", () => {
    assert.equal(launcherTitle("Docs", false, false, "Ctrl+Shift+I"), "Tarvic \u2014 Docs (Ctrl+Shift+I to inspect)");
    assert.equal(launcherTitle("Docs", true, false, "Ctrl+Shift+I"), "Inspect mode active (Ctrl+Shift+I to exit)");
    assert.equal(launcherTitle("Docs", true, true, "Ctrl+Shift+I"), "Close");
});
