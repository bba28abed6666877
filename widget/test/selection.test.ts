// Selections that take comments, their offsets, and highlights wrapped into and out of the page.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { clearHighlights, commentableSelection, highlightSelection, selectionRange } from "../src/page/selection";
import { textOf, wrapRange } from "../src/page/wrap";
import { $, page } from "./dom";

function rangeOver(doc: Document, start: [Node, number], end: [Node, number]): Range {
    const range = doc.createRange();
    range.setStart(...start);
    range.setEnd(...end);
    return range;
}

describe("commentable selections", () => {
    test("inside one paragraph: its element and offsets in the paragraph's text", () => {
        const { document } = page("<p id=p>Run the <em>quick</em> installer.</p>");
        const p = $(document, "#p");
        const em = $(document, "em");
        const range = rangeOver(document, [p.firstChild!, 4], [em.firstChild!, 3]);
        const found = commentableSelection(range);
        assert.equal(found?.element, p);
        assert.deepEqual(found?.part, { text: "the qui", start: 4, end: 11 });
        assert.equal(textOf(p).slice(4, 11), "the qui");
    });

    test("across two paragraphs: not offered", () => {
        const { document } = page("<div><p id=a>First one.</p><p id=b>Second one.</p></div>");
        const range = rangeOver(document, [$(document, "#a").firstChild!, 2], [$(document, "#b").firstChild!, 3]);
        assert.equal(commentableSelection(range), null);
    });

    test("collapsed or blank: not offered", () => {
        const { document } = page("<p id=p>a   b</p>");
        const text = $(document, "#p").firstChild!;
        assert.equal(commentableSelection(rangeOver(document, [text, 1], [text, 1])), null);
        assert.equal(commentableSelection(rangeOver(document, [text, 1], [text, 4])), null);
        assert.equal(commentableSelection(null), null);
    });
});

describe("highlights", () => {
    const html = "<p id=p>Run the <em>quick</em> installer now.</p>";

    test("the range's text nodes are wrapped, split at the ends, and unwrapped again", () => {
        const { document } = page(html);
        const p = $(document, "#p");
        const before = p.innerHTML;
        highlightSelection(p, { pageUrl: "/", selector: "#p", contentSnapshot: "", tagName: "p", selectedText: "the quick inst", selectionStart: 4, selectionEnd: 18 });
        const marks = Array.from(p.querySelectorAll("mark[data-tarvic-highlight]"));
        assert.deepEqual(marks.map((m) => m.textContent), ["the ", "quick", " inst"]);
        assert.equal(textOf(p), "Run the quick installer now.");
        clearHighlights(document);
        assert.equal(p.querySelectorAll("mark").length, 0);
        assert.equal(p.innerHTML, before);
        assert.equal(p.childNodes.length, 3, "text nodes joined again");
    });

    test("without usable offsets the selected text is searched", () => {
        const { document } = page(html);
        const p = $(document, "#p");
        const base = { pageUrl: "/", selector: "#p", contentSnapshot: "", tagName: "p" };
        assert.deepEqual(selectionRange(p, { ...base, selectedText: "installer", selectionStart: 40, selectionEnd: 49 }), [14, 23]);
        assert.deepEqual(selectionRange(p, { ...base, selectedText: "missing" }), null);
        assert.deepEqual(selectionRange(p, base), null);
    });

    test("text from data stays text inside the marks", () => {
        const { document } = page("<p id=p>&lt;img src=x onerror=alert(1)&gt;</p>");
        const p = $(document, "#p");
        wrapRange(p, 0, 10, () => document.createElement("mark"));
        assert.equal(p.querySelectorAll("img").length, 0);
        assert.equal(textOf(p), "<img src=x onerror=alert(1)>");
    });
});
