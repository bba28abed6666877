// Commentable elements, pointer targets, nearest headings, selectors and finding anchors again.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    buildAnchor,
    buildSelector,
    contentSnapshot,
    findAnchoredElement,
    isCommentable,
    nearestHeading,
    resolveTarget,
    textMatches,
} from "../src/page/elements";
import { $, page } from "./dom";

describe("commentable elements", () => {
    const cases: [string, string, boolean][] = [
        ["a paragraph", "<p id=t>x</p>", true],
        ["an empty span", "<span id=t></span>", true],
        ["a div with its own text", "<div id=t>text</div>", false],
        ["a marked div", "<div id=t data-tarvic-commentable></div>", true],
        ["main", "<main id=t>text</main>", false],
        ["an unlisted tag with own text", "<em id=t>word</em>", true],
        ["an unlisted tag with only blank text", "<em id=t>  <b>x</b> </em>", false],
        ["an svg", '<svg id="t"></svg>', true],
        ["an input", "<input id=t>", true],
    ];
    for (const [name, html, expected] of cases) {
        test(name, () => assert.equal(isCommentable($(page(html).document, "#t")), expected));
    }

    test("the widget's own elements never are", () => {
        const { document } = page('<div id="tarvic-overlay-root"><p id="t">x</p></div>');
        assert.equal(isCommentable($(document, "#t")), false);
        const host = $(document, "#tarvic-overlay-root");
        const inner = document.createElement("p");
        host.attachShadow({ mode: "open" }).appendChild(inner);
        assert.equal(isCommentable(inner), false);
    });
});

describe("pointer targets", () => {
    const cases: [string, string, string, string | null][] = [
        ["an italic word anchors its paragraph", "<p id=p>Some <em id=s>word</em> here</p>", "#s", "p"],
        ["a bold word among other marked words stays", "<p id=p><b id=s>one</b> and <i>two</i></p>", "#s", "s"],
        ["a link stays itself", "<p id=p>see <a id=s href=#>x</a></p>", "#s", "s"],
        ["an inline word whose parent holds no text of its own stays", "<p>a <em><strong id=s>b</strong></em> c</p>", "#s", "s"],
        ["an inline word inside an inline word goes up twice", "<p id=p>a <em>x <strong id=s>b</strong></em> c</p>", "#s", "p"],
        ["a span directly in the body stays", "<span id=s>x</span>", "#s", "s"],
        ["text in a div finds nothing", "<div id=s>loose</div>", "#s", null],
        ["a div inside a list item gives the item", "<ul><li id=li><div id=s><div>deep</div></div></li></ul>", "#s", "li"],
    ];
    for (const [name, html, from, expected] of cases) {
        test(name, () => {
            const { document } = page(html);
            const found = resolveTarget($(document, from));
            assert.equal(found?.id ?? null, expected);
        });
    }

    test("a text node resolves from its parent", () => {
        const { document } = page("<p id=p>plain</p>");
        assert.equal(resolveTarget($(document, "#p").firstChild)?.id, "p");
    });
});

describe("nearest heading", () => {
    const html = `
      <h1>Top</h1>
      <section><h2 id=h2>  Install  </h2><p id=a>a</p><div><p id=b>b</p></div></section>
      <section><div><h3>Inner</h3></div><p id=c>c</p></section>
      <p id=d>d</p>
      <h4 id=empty> </h4><p id=e>e</p>`;
    const cases: [string, string | null][] = [
        ["#h2", "Install"],
        ["#a", "Install"],
        ["#b", "Install"],
        ["#c", "Inner"],
        ["#d", "Inner"],
        ["#e", null],
    ];
    for (const [selector, expected] of cases) {
        test(`${selector} -> ${String(expected)}`, () => assert.equal(nearestHeading($(page(html).document, selector)), expected));
    }
});

describe("selectors", () => {
    const cases: [string, string, string, string][] = [
        ["an id wins over a test id", '<p id="intro" data-testid="x">a</p>', "p", "#intro"],
        ["ids are escaped", '<p id="a.b:c">a</p>', "p", "#a\\.b\\:c"],
        ["a test id", '<p data-testid="lead">a</p>', "p", '[data-testid="lead"]'],
        ["test ids are escaped", '<p data-testid=\'a"]b\'>a</p>', "p", '[data-testid="a\\"\\]b"]'],
        ["a tag path with positions among same tags", "<main><p>1</p><p>2</p><ul><li>x</li></ul></main>", "li", "main > ul > li"],
        ["positions count same tags only", "<main><p>1</p><div></div><p id=x>2</p><p>3</p></main>", "p:nth-of-type(3)", "main > p:nth-of-type(3)"],
        ["an ancestor's id ends the path", '<div id="doc"><section><p>1</p><p>2</p></section></div>', "p:last-child", "#doc > section > p:nth-of-type(2)"],
    ];
    for (const [name, html, from, expected] of cases) {
        test(name, () => {
            const { document } = page(html);
            const el = $(document, from);
            const selector = buildSelector(el);
            assert.equal(selector, expected);
            assert.equal(document.querySelector(selector), el, "the selector finds the element again");
        });
    }
});

test("ids that begin with a digit are escaped as code points", () => {
    assert.equal(buildSelector($(page('<p id="1 a">x</p>').document, "p")), "#\\31 \\ a");
});

test("snapshots: an image's alternative text, else its address, else the text, cut to 150", () => {
    const { document } = page(`<img id=a alt=" Chart " src="/c.png"><img id=b src="/d.png"><p id=c>  ${"x".repeat(200)} </p>`);
    assert.equal(contentSnapshot($(document, "#a")), "Chart");
    assert.equal(contentSnapshot($(document, "#b")), "/d.png");
    assert.equal(contentSnapshot($(document, "#c")), "x".repeat(150));
});

test("an anchor records page, selector, text, tag, heading and selection", () => {
    const { document } = page("<h2>Setup</h2><p id=p> Run the <em>installer</em> now. </p>");
    assert.deepEqual(buildAnchor($(document, "#p"), "/docs/guide", { text: " installer ", start: 8, end: 17 }), {
        pageUrl: "/docs/guide",
        selector: "#p",
        contentSnapshot: "Run the installer now.",
        tagName: "p",
        precedingHeading: "Setup",
        selectedText: "installer",
        selectionStart: 8,
        selectionEnd: 17,
    });
    const bare = buildAnchor($(document, "h2"), "/");
    assert.deepEqual(Object.keys(bare), ["pageUrl", "selector", "contentSnapshot", "tagName", "precedingHeading"]);
});

describe("finding an anchored element", () => {
    const html = `
      <h2>Alpha</h2><p id=a1>Shared text here</p>
      <h2>Beta</h2><p id=b1>Shared text here</p><p id=b2>Other words</p><p id=empty></p>`;
    const anchor = (selector: string, snapshot: string, heading?: string) => ({
        pageUrl: "/",
        selector,
        contentSnapshot: snapshot,
        tagName: "p",
        ...(heading ? { precedingHeading: heading } : {}),
    });
    const cases: [string, ReturnType<typeof anchor>, string | null][] = [
        ["by its selector", anchor("#b2", "whatever"), "b2"],
        ["by text and heading when the selector is gone", anchor("#gone", "shared text here", "BETA"), "b1"],
        ["by text alone when no element has the heading", anchor("#gone", "Shared text here", "Gamma"), "a1"],
        ["text contained in the element", anchor("#gone", "other"), "b2"],
        ["element text contained in the snapshot", anchor("#gone", "Other words, and more"), "b2"],
        ["an invalid selector falls back", anchor("p[", "Other words"), "b2"],
        ["nothing matches: detached", anchor("#gone", "Nowhere"), null],
    ];
    for (const [name, a, expected] of cases) {
        test(name, () => assert.equal(findAnchoredElement(page(html).document, a)?.id ?? null, expected));
    }

    test("an empty element does not match every snapshot", () => {
        assert.equal(textMatches("", "anything"), false);
        assert.equal(textMatches("anything", ""), false);
        assert.equal(textMatches("", ""), true);
    });
});
