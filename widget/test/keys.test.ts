// Keyboard shortcuts, their displayed form, the tour's keys, text fields and Escape claims.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { EscapeClaims, isApplePlatform, isTypingTarget, matchShortcut, shortcutText, tourKey } from "../src/keys";
import { $, page } from "./dom";

describe("shortcuts", () => {
    const press = (key: string, mods: Partial<{ meta: boolean; ctrl: boolean; shift: boolean; alt: boolean; repeat: boolean }>) => ({
        key,
        metaKey: !!mods.meta,
        ctrlKey: !!mods.ctrl,
        shiftKey: !!mods.shift,
        altKey: !!mods.alt,
        repeat: !!mods.repeat,
    });
    const cases: [string, ReturnType<typeof press>, string | null][] = [
        ["Ctrl+Shift+I", press("I", { ctrl: true, shift: true }), "toggle-review"],
        ["Cmd+Shift+i", press("i", { meta: true, shift: true }), "toggle-review"],
        ["Ctrl+Shift+T", press("T", { ctrl: true, shift: true }), "toggle-tour"],
        ["Ctrl+Shift+C", press("C", { ctrl: true, shift: true }), "toggle-comments"],
        ["a repeat", press("I", { ctrl: true, shift: true, repeat: true }), null],
        ["without Shift", press("i", { ctrl: true }), null],
        ["without Ctrl or Cmd", press("I", { shift: true }), null],
        ["another letter", press("X", { ctrl: true, shift: true }), null],
    ];
    for (const [name, event, id] of cases) test(name, () => assert.equal(matchShortcut(event), id));

    test("displayed forms", () => {
        assert.equal(shortcutText("toggle-review", false), "Ctrl+Shift+I");
        assert.equal(shortcutText("toggle-tour", true), "\u2318\u21e7T");
        assert.equal(isApplePlatform({ platform: "MacIntel" }), true);
        assert.equal(isApplePlatform({ platform: "Linux x86_64" }), false);
    });
});

test("tour keys", () => {
    assert.deepEqual(
        ["j", "ArrowDown", "PageDown", "k", "ArrowUp", "PageUp", "Escape", "J", "x"].map(tourKey),
        ["next", "next", "next", "prev", "prev", "prev", "exit", null, null],
    );
});

test("text fields take keys for themselves", () => {
    const { document } = page('<input id=i><textarea id=t></textarea><div id=e contenteditable="true"><b id=b>x</b></div><p id=p>x</p>');
    assert.deepEqual(["#i", "#t", "#e", "#b", "#p"].map((s) => isTypingTarget($(document, s))), [true, true, true, true, false]);
    assert.equal(isTypingTarget(null), false);
});

test("the newest Escape claim gets the key; released claims get nothing", () => {
    const claims = new EscapeClaims();
    const seen: string[] = [];
    const releaseMenu = claims.claim(() => seen.push("menu"));
    const releasePopover = claims.claim(() => seen.push("popover"));
    assert.equal(claims.handle(), true);
    releasePopover();
    assert.equal(claims.handle(), true);
    releaseMenu();
    assert.equal(claims.handle(), false);
    assert.deepEqual(seen, ["popover", "menu"]);
});
