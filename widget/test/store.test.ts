// The reducer: popovers and panel, notifications, the diff arriving during a tour, tour moves.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { initialState, makeNotification, MAX_NOTIFICATIONS, reducer, type Action, type State } from "../src/store";
import { TOUR_OFF, type TourState } from "../src/settings";
import type { DiffHunk, DiffResponse } from "../src/types";

const element = {} as Element;

function state(tour: TourState = TOUR_OFF): State {
    return initialState({ tour, diffMarkersEnabled: true, commentMarkersEnabled: true });
}

function run(start: State, ...actions: Action[]): State {
    return actions.reduce(reducer, start);
}

function hunk(newStart: number): DiffHunk {
    return { oldStart: 0, oldLines: 0, newStart, newLines: 1, changedNewStart: newStart, changedNewLines: 1, oldText: "", newText: "x" };
}

function diff(headSha: string | null, hunkCount: number): DiffResponse {
    const hunks = Array.from({ length: hunkCount }, (_, i) => hunk(i * 10 + 1));
    return { headSha, files: hunkCount ? [{ path: "docs/a.md", status: "modified", hunks }] : [] };
}

const anchor = { pageUrl: "/", selector: "p", contentSnapshot: "", tagName: "p" };

describe("interface state", () => {
    test("turning inspect mode off closes the popover; turning it on keeps it", () => {
        const withPopover = run(state(), { type: "SELECT_ELEMENT", element, anchor });
        assert.equal(withPopover.popover?.mode, "create");
        const on = run(withPopover, { type: "TOGGLE_REVIEW_MODE" });
        assert.equal(on.reviewMode, true);
        assert.notEqual(on.popover, null);
        const off = run(on, { type: "TOGGLE_REVIEW_MODE" });
        assert.deepEqual([off.reviewMode, off.popover], [false, null]);
    });

    test("opening the panel closes the popover; closing it clears the selected thread", () => {
        let s = run(state(), { type: "SELECT_ELEMENT", element, anchor }, { type: "OPEN_PANEL" });
        assert.deepEqual([s.panelOpen, s.popover], [true, null]);
        s = run(s, { type: "SET_ACTIVE_COMMENT", id: "c1", element });
        s = run(s, { type: "TOGGLE_PANEL" });
        assert.deepEqual([s.panelOpen, s.activeCommentId, s.highlightedElement], [false, null, null]);
    });

    test("threads get their resolved flag from their state", () => {
        const thread = (id: string, st: string) => ({ id, state: st, commentType: "rendered-page", author: "a", timestamp: "", text: "", replies: [] });
        const s = run(state(), { type: "SET_COMMENTS", comments: [thread("a", "open"), thread("b", "resolved")] });
        assert.deepEqual(s.comments.map((t) => t.resolved), [false, true]);
    });

    test("only the newest notifications remain", () => {
        let s = state();
        for (let i = 0; i < MAX_NOTIFICATIONS + 3; i++) {
            s = run(s, { type: "ADD_NOTIFICATION", notification: { id: `n${i}`, level: "error", title: `t${i}`, message: "" } });
        }
        assert.equal(s.notifications.length, MAX_NOTIFICATIONS);
        assert.equal(s.notifications[0]!.id, "n3");
        s = run(s, { type: "REMOVE_NOTIFICATION", id: "n5" });
        assert.ok(!s.notifications.some((n) => n.id === "n5"));
    });

    test("notification messages: the error's message, else the text, else a fixed one", () => {
        assert.equal(makeNotification("error", "T", new Error("boom")).message, "boom");
        assert.equal(makeNotification("info", "T", "hello").message, "hello");
        assert.equal(makeNotification("error", "T", undefined).message, "Unknown error");
        assert.equal(makeNotification("error", "T", {}).message, "Unknown error");
        assert.notEqual(makeNotification("error", "T").id, makeNotification("error", "T").id);
    });

    test("an unknown action leaves the state as it is", () => {
        const s = state();
        assert.equal(reducer(s, { type: "NO_SUCH_ACTION" } as unknown as Action), s);
    });
});

describe("diff and tour", () => {
    const active = (index: number, headSha: string | null): TourState => ({ mode: "active", index, headSha });

    test("a tour stored under another head ends when the page's first diff arrives", () => {
        const s = run(state(active(1, "old")), { type: "SET_DIFF", diff: diff("new", 3) });
        assert.deepEqual(s.tour, TOUR_OFF);
        assert.equal(s.diffHydrated, true);
    });

    test("a tour stored under the same head resumes, limited to the last stop", () => {
        assert.deepEqual(run(state(active(1, "h")), { type: "SET_DIFF", diff: diff("h", 3) }).tour, active(1, "h"));
        assert.deepEqual(run(state(active(7, "h")), { type: "SET_DIFF", diff: diff("h", 3) }).tour, active(2, "h"));
    });

    test("later diffs keep the tour running under the new head", () => {
        const s = run(state(active(2, "h")), { type: "SET_DIFF", diff: diff("h", 3) }, { type: "SET_DIFF", diff: diff("h2", 2) });
        assert.deepEqual(s.tour, active(1, "h2"));
    });

    test("a diff without stops ends the tour", () => {
        const s = run(state(active(0, "h")), { type: "SET_DIFF", diff: diff("h", 0) });
        assert.deepEqual(s.tour, TOUR_OFF);
    });

    test("a diff equal to the current one changes nothing", () => {
        const first = run(state(), { type: "SET_DIFF", diff: diff("h", 2) });
        assert.equal(reducer(first, { type: "SET_DIFF", diff: diff("h", 2) }), first);
    });

    test("starting needs a stop; moves stop at the ends", () => {
        assert.deepEqual(run(state(), { type: "START_TOUR", index: 0 }).tour, TOUR_OFF);
        const s = run(state(), { type: "SET_DIFF", diff: diff("h", 3) }, { type: "START_TOUR", index: 0 });
        assert.deepEqual(s.tour, active(0, "h"));
        assert.deepEqual(run(s, { type: "TOUR_PREV" }).tour, active(0, "h"));
        assert.deepEqual(run(s, { type: "TOUR_NEXT" }, { type: "TOUR_NEXT" }, { type: "TOUR_NEXT" }).tour, active(2, "h"));
        assert.deepEqual(run(s, { type: "TOUR_GOTO", index: 9 }).tour, active(2, "h"));
        assert.deepEqual(run(s, { type: "EXIT_TOUR" }).tour, TOUR_OFF);
    });

    test("the diff popover opens on an existing stop only and closes the comment popover", () => {
        const s = run(state(), { type: "SET_DIFF", diff: diff("h", 2) }, { type: "SELECT_ELEMENT", element, anchor });
        const opened = run(s, { type: "OPEN_DIFF_POPOVER", index: 1 });
        assert.deepEqual([opened.activeDiffStop, opened.popover], [1, null]);
        assert.equal(run(s, { type: "OPEN_DIFF_POPOVER", index: 2 }).activeDiffStop, null);
        assert.equal(run(opened, { type: "SET_DIFF", diff: diff("h", 1) }).activeDiffStop, null);
    });
});
