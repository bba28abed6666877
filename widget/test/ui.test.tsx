// The interface rendered in a DOM: mounting, the missing server, and texts from data shown as text.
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

test("launcher titles", () => {
    assert.equal(launcherTitle("Docs", false, false, "Ctrl+Shift+I"), "Tarvic \u2014 Docs (Ctrl+Shift+I to inspect)");
    assert.equal(launcherTitle("Docs", true, false, "Ctrl+Shift+I"), "Inspect mode active (Ctrl+Shift+I to exit)");
    assert.equal(launcherTitle("Docs", true, true, "Ctrl+Shift+I"), "Close");
});
