// Change markers on the page: classes, stop attribute, word marks, clearing, and clicks on blocks.
import assert from "node:assert/strict";
import { test } from "node:test";
import { applyMarkers, clearMarkers, clickedStop, markWords, STYLE_ID } from "../src/diff/markers";
import { buildStops } from "../src/diff/stops";
import { PhraseCache } from "../src/diff/words";
import { textOf } from "../src/page/wrap";
import type { DiffHunk, DiffResponse } from "../src/types";
import { $, page } from "./dom";

const html = `
  <article data-source-file="docs/a.md">
    <p id=changed data-source-start="3" data-source-end="3">Install the <b>fast</b> tool today.</p>
    <p id=added data-source-start="5" data-source-end="5">Brand new.</p>
    <div id=dir data-directive-name="cards" data-directive-kind="container" data-source-start="7" data-source-end="7">
      <a href="/x" id=link>link</a> <span id=plain>plain</span></div>
  </article>`;

function hunk(line: number, oldText: string, newText: string): DiffHunk {
    return { oldStart: line, oldLines: 1, newStart: line, newLines: 1, changedNewStart: line, changedNewLines: 1, oldText, newText };
}

const diff: DiffResponse = {
    headSha: "h",
    files: [
        {
            path: "docs/a.md",
            status: "modified",
            hunks: [hunk(3, "Install the tool.", "Install the **fast** tool today."), hunk(5, "", "Brand new."), hunk(7, "a", "b"), hunk(40, "x", "y")],
        },
    ],
};

test("marked blocks get their classes, stop index and word marks", () => {
    const { document } = page(html);
    const marked = applyMarkers(document, buildStops(diff), { activeIndex: 1, inspect: true, phrases: new PhraseCache() });
    assert.deepEqual([...marked.keys()], [0, 1, 2], "the stop without element is not marked");
    const changed = $(document, "#changed");
    assert.deepEqual([...changed.classList], ["tarvic-diff-block", "tarvic-diff-modified", "tarvic-diff-no-cursor", "tarvic-diff-words-applied"]);
    assert.equal(changed.getAttribute("data-tarvic-diff-stop"), "0");
    assert.deepEqual(Array.from(changed.querySelectorAll("mark[data-tarvic-diff-word]"), (m) => m.textContent), ["fast", "today"]);
    const added = $(document, "#added");
    assert.deepEqual([...added.classList], ["tarvic-diff-block", "tarvic-diff-added", "tarvic-diff-active", "tarvic-diff-no-cursor"]);
    assert.ok(document.getElementById(STYLE_ID), "the marker styles are in the head");

    clearMarkers(document);
    assert.equal(document.querySelectorAll("[class*=tarvic], [data-tarvic-diff-stop], mark").length, 0);
    assert.equal(textOf(changed), "Install the fast tool today.");
});

test("applying again gives the same page, not marks inside marks", () => {
    const { document } = page(html);
    const options = { activeIndex: null, inspect: false, phrases: new PhraseCache() };
    applyMarkers(document, buildStops(diff), options);
    const once = document.body.innerHTML;
    applyMarkers(document, buildStops(diff), options);
    assert.equal(document.body.innerHTML, once);
});

test("phrases are found in order, across white space that differs", () => {
    const { document } = page("<p id=p>one two\n   three one two</p>");
    const p = $(document, "#p");
    assert.equal(markWords(p, ["two three", "one", "missing"]), 2);
    assert.deepEqual(Array.from(p.querySelectorAll("mark"), (m) => m.textContent), ["two\n   three", "one"]);
});

test("clicks on a marked block open its stop unless they land on something interactive", () => {
    const { document } = page(html);
    applyMarkers(document, buildStops(diff), { activeIndex: null, inspect: false, phrases: new PhraseCache() });
    assert.equal(clickedStop($(document, "#changed b")), 0);
    assert.equal(clickedStop($(document, "#plain")), 2);
    assert.equal(clickedStop($(document, "#link")), null);
    assert.equal(clickedStop(document.body), null);
});
