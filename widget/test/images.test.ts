// Images a picture can replace: usable addresses, targets, descriptors and updating the page.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { findImageTarget, replaceDescriptor, updateImageSources, usableImagePath } from "../src/page/images";
import { $, page } from "./dom";

const origin = "http://localhost:3000";

describe("usable image addresses", () => {
    const cases: [string | null, string | null][] = [
        ["/img/a.png?v=3", "/img/a.png"],
        ["img/a.png", "img/a.png"],
        ["http://localhost:3000/img/a.png?x", "/img/a.png"],
        ["http://localhost:4000/img/a.png", null],
        ["//cdn.example/img.png", null],
        ["data:image/png;base64,AAAA", null],
        ["DATA:image/png;base64,AAAA", null],
        ["?only=query", null],
        ["", null],
        [null, null],
    ];
    for (const [src, path] of cases) {
        test(`${String(src)} -> ${String(path)}`, () => assert.equal(usableImagePath(src, origin), path));
    }
});

function sized(el: Element, width: number, height: number): void {
    el.getBoundingClientRect = () => ({ width, height, top: 0, left: 0, right: width, bottom: height, x: 0, y: 0, toJSON() {} }) as DOMRect;
}

describe("image targets", () => {
    const html = `
      <article data-source-file="docs/a.md">
        <p id=fig data-source-start="5" data-source-end="5" data-source-image="./shot.png?v=2"><img id=md src="/docs/shot.png?v=2"></p>
        <p data-source-start="7" data-source-end="7"><img id=plain src="/img/logo.png?cache=1"></p>
      </article>
      <img id=small src="/img/tiny.png"><img id=remote src="https://elsewhere.test/a.png">`;

    test("an image with a Markdown source wins and carries its file and lines", () => {
        const { document } = page(html);
        const target = findImageTarget($(document, "#md"), origin);
        assert.equal(target?.element.id, "md");
        assert.deepEqual(replaceDescriptor(target!), {
            kind: "markdown",
            file: "docs/a.md",
            start: 5,
            end: 5,
            srcAsAuthored: "./shot.png",
        });
    });

    test("a plain image of at least 48 by 48 pixels is a raw target", () => {
        const { document } = page(html);
        const plain = $(document, "#plain");
        sized(plain, 48, 48);
        assert.deepEqual(replaceDescriptor(findImageTarget(plain, origin)!), { kind: "raw", src: "/img/logo.png" });
        sized(plain, 47, 200);
        assert.equal(findImageTarget(plain, origin), null);
        const remote = $(document, "#remote");
        sized(remote, 100, 100);
        assert.equal(findImageTarget(remote, origin), null);
    });

    test("replacing a plain image updates every image shown from its path", () => {
        const { document } = page(`<img id=a src="/img/x.png"><img id=b src="/img/x.png?old"><img id=c src="/img/y.png">`);
        assert.equal(updateImageSources(document, "/img/x.png", "/img/x.png?v=99"), 2);
        assert.deepEqual(
            ["#a", "#b", "#c"].map((s) => $(document, s).getAttribute("src")),
            ["/img/x.png?v=99", "/img/x.png?v=99", "/img/y.png"],
        );
    });
});
