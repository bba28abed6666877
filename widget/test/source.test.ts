// Source lines behind rendered blocks: source info, images, sections of headings and directives.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { findDirective, insideImage, sectionRange, sourceInfo } from "../src/page/source";
import { $, page } from "./dom";

const doc = `
  <article data-source-file="docs/guide.md">
    <h1 id=title data-source-start="1" data-source-end="1">Guide</h1>
    <p id=intro data-source-start="3" data-source-end="4">Intro <strong id=word>text</strong></p>
    <h2 id=install data-source-start="6" data-source-end="6">Install</h2>
    <p id=p1 data-source-start="8" data-source-end="9">Steps</p>
    <h3 id=sub data-source-start="11" data-source-end="11">Sub</h3>
    <div id=cards data-directive-name="cards" data-directive-kind="container" data-source-start="13" data-source-end="20">
      <h3 id=card data-source-start="14" data-source-end="14">Card</h3>
    </div>
    <figure id=fig data-source-start="22" data-source-end="22" data-source-image="/img/a.png"><img id=img src="/img/a.png?v=1"></figure>
    <h2 id=usage data-source-start="24" data-source-end="24">Usage</h2>
    <div id=note data-directive-name="note" data-directive-kind="container"><p id=inNote>n</p></div>
    <h2 id=last data-source-start="30" data-source-end="30">Last</h2>
    <p data-source-start="32" data-source-end="35">end</p>
  </article>
  <p id=loose data-source-start="1" data-source-end="2">no file</p>`;

test("source info comes from the nearest block and its file", () => {
    const { document } = page(doc);
    assert.deepEqual(sourceInfo($(document, "#word")), { file: "docs/guide.md", start: 3, end: 4 });
    assert.deepEqual(sourceInfo($(document, "#img")), { file: "docs/guide.md", start: 22, end: 22, imagePath: "/img/a.png" });
    assert.equal(sourceInfo($(document, "#loose")), null, "no file, no source info");
    assert.equal(sourceInfo(document.body), null);
});

test("an element is inside an image when the image attribute comes first on the way up", () => {
    const { document } = page(doc);
    assert.equal(insideImage($(document, "#img")), true);
    assert.equal(insideImage($(document, "#fig")), true);
    assert.equal(insideImage($(document, "#word")), false);
});

describe("sections", () => {
    const cases: [string, [number, number]][] = [
        ["#install", [6, 23]],
        ["#sub", [11, 23]],
        ["#usage", [24, 29]],
        ["#last", [30, 35]],
        ["#title", [1, 35]],
    ];
    for (const [selector, [start, end]] of cases) {
        test(`${selector} covers lines ${start}-${end}`, () => {
            assert.deepEqual(sectionRange($(page(doc).document, selector)), { file: "docs/guide.md", start, end });
        });
    }
});

describe("directives", () => {
    test("an element inside a container directive finds it", () => {
        const found = findDirective($(page(doc).document, "#card"));
        assert.deepEqual([found?.element.id, found?.name, found?.source.start, found?.source.end], ["cards", "cards", 13, 20]);
    });

    test("a heading finds a layout directive among the siblings of its section", () => {
        const { document } = page(doc);
        assert.equal(findDirective($(document, "#sub"))?.element.id, "cards");
        assert.equal(findDirective($(document, "#install"))?.element.id, "cards");
    });

    test("a directive without source lines counts as none, and the search stops there", () => {
        const { document } = page(doc);
        assert.equal(findDirective($(document, "#inNote")), null);
        assert.equal(findDirective($(document, "#usage")), null, "note is not a layout, and has no lines");
    });

    test("a paragraph outside any directive finds none", () => {
        assert.equal(findDirective($(page(doc).document, "#p1")), null);
    });
});
