// The diff as tour stops: order, status, equality, shown lines, the element of a stop and its page.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    buildStops,
    changeLines,
    type DiffStop,
    inferPage,
    lineRangeLabel,
    sameDiff,
    stopElement,
    stopStatus,
} from "../src/diff/stops";
import type { DiffHunk, DiffResponse, FileStatus } from "../src/types";
import { page } from "./dom";

function hunk(newStart: number, newLines: number, oldText = "", newText = "x"): DiffHunk {
    return {
        oldStart: oldText ? newStart : 0,
        oldLines: oldText ? oldText.split("\n").length : 0,
        newStart,
        newLines,
        changedNewStart: newStart,
        changedNewLines: newLines,
        oldText,
        newText,
    };
}

function stop(file: string, h: DiffHunk, status: FileStatus = "modified"): DiffStop {
    return { file, hunkIndex: 0, status, hunk: h };
}

test("stops: files by path, each file's hunks by their new start", () => {
    const diff: DiffResponse = {
        headSha: "abcd1234",
        files: [
            { path: "docs/zeta.md", status: "modified", hunks: [hunk(9, 1), hunk(2, 1)] },
            { path: "docs/alpha.md", status: "added", hunks: [hunk(1, 3)] },
        ],
    };
    const stops = buildStops(diff);
    assert.deepEqual(
        stops.map((s) => [s.file, s.hunk.newStart, s.hunkIndex, s.status]),
        [
            ["docs/alpha.md", 1, 0, "added"],
            ["docs/zeta.md", 2, 1, "modified"],
            ["docs/zeta.md", 9, 0, "modified"],
        ],
    );
    assert.deepEqual(buildStops(null), []);
});

describe("status of a stop", () => {
    const cases: [string, string, FileStatus, string][] = [
        ["", "new", "modified", "added"],
        ["old", "", "modified", "deleted"],
        ["old", "new", "modified", "modified"],
        ["old", "new", "added", "added"],
        ["old", "new", "untracked", "added"],
        ["old", "new", "deleted", "deleted"],
        ["old", "new", "renamed", "modified"],
        ["", "", "copied", "modified"],
    ];
    for (const [oldText, newText, status, expected] of cases) {
        test(`${JSON.stringify(oldText)} -> ${JSON.stringify(newText)} in a ${status} file`, () => {
            assert.equal(stopStatus(stop("a.md", hunk(1, 1, oldText, newText), status)), expected);
        });
    }
});

test("diffs are equal by head, files, statuses and the hunks' changed lines and texts", () => {
    const base = (): DiffResponse => ({ headSha: "h1", files: [{ path: "a.md", status: "modified", hunks: [hunk(1, 1, "o", "n")] }] });
    assert.ok(sameDiff(base(), base()));
    const moved = base();
    moved.files[0]!.hunks[0]!.oldStart = 99;
    assert.ok(sameDiff(base(), moved), "the old side's numbers do not matter");
    const changes: ((d: DiffResponse) => void)[] = [
        (d) => (d.headSha = "h2"),
        (d) => (d.files[0]!.path = "b.md"),
        (d) => (d.files[0]!.status = "added"),
        (d) => (d.files[0]!.hunks[0]!.changedNewStart = 2),
        (d) => (d.files[0]!.hunks[0]!.changedNewLines = 2),
        (d) => (d.files[0]!.hunks[0]!.newText = "m"),
        (d) => d.files[0]!.hunks.push(hunk(5, 1)),
        (d) => (d.files = []),
    ];
    for (const change of changes) {
        const other = base();
        change(other);
        assert.ok(!sameDiff(base(), other), String(change));
    }
    assert.ok(sameDiff(null, null));
    assert.ok(!sameDiff(null, base()));
});

test("change lines: equal lines once, others as removed then added", () => {
    const lines = changeLines(hunk(1, 3, "a\nb\nc", "a\nB\nc\nd"));
    assert.deepEqual(
        lines.map((l) => l.sign + l.text),
        [" a", "−b", "+B", " c", "+d"],
    );
    assert.deepEqual(changeLines(hunk(1, 1, "", "new")).map((l) => l.sign + l.text), ["+new"]);
    assert.deepEqual(changeLines(hunk(4, 0, "gone", "")).map((l) => l.sign + l.text), ["−gone"]);
});

test("line range labels count at least one line", () => {
    assert.equal(lineRangeLabel(hunk(10, 3)), "10–12");
    assert.equal(lineRangeLabel(hunk(42, 0, "x", "")), "42–42");
});

describe("page of a file", () => {
    const cases: [string, string | null][] = [
        ["docs/guide/setup.md", "/docs/guide/setup"],
        ["site/docs/intro.MDX", "/docs/intro"],
        ["docs/index.markdown", "/docs/"],
        ["docs/guide/index.md", "/docs/guide/index"],
        ["mydocs/page.md", null],
        ["README.md", null],
        ["docs/notes.txt", "/docs/notes.txt"],
    ];
    for (const [path, expected] of cases) {
        test(`${path} -> ${String(expected)}`, () => assert.equal(inferPage(path), expected));
    }
});

describe("element of a stop", () => {
    const body = `
      <article data-source-file="docs/a.md">
        <h2 id="h" data-source-start="1" data-source-end="1">Title</h2>
        <p id="p1" data-source-start="3" data-source-end="5">One <em data-source-start="4" data-source-end="4">em</em></p>
        <ul id="list" data-source-start="7" data-source-end="10">
          <li id="li1" data-source-start="7" data-source-end="8">a</li>
          <li id="li2" data-source-start="9" data-source-end="10">b</li>
        </ul>
        <section id="wide" data-source-start="12" data-source-end="20"><p id="narrow" data-source-start="13" data-source-end="13">n</p>
          <div id="deep-wide" data-source-start="14" data-source-end="16"></div></section>
      </article>
      <article data-source-file="docs/b.md"><p id="other" data-source-start="3" data-source-end="5">b</p></article>`;
    const cases: [string, number, number, string | null][] = [
        ["docs/a.md", 4, 1, "p1"],
        ["docs/a.md", 8, 2, "li1"],
        ["docs/a.md", 10, 0, "li2"],
        ["docs/a.md", 14, 1, "deep-wide"],
        ["docs/a.md", 13, 2, "narrow"],
        ["docs/a.md", 6, 1, null],
        ["docs/b.md", 4, 1, "other"],
        ["docs/c.md", 1, 1, null],
    ];
    for (const [file, start, lines, id] of cases) {
        test(`${file} lines ${start}+${lines} -> ${String(id)}`, () => {
            const { document } = page(body);
            const found = stopElement(document, stop(file, hunk(start, lines)));
            assert.equal(found?.id ?? null, id);
        });
    }

    test("of two equally deep blocks the narrower wins, then the first", () => {
        const { document } = page(`<div data-source-file="f.md">
            <p id="a" data-source-start="1" data-source-end="9">a</p><p id="b" data-source-start="2" data-source-end="3">b</p>
            <p id="c" data-source-start="2" data-source-end="3">c</p></div>`);
        assert.equal(stopElement(document, stop("f.md", hunk(2, 1)))?.id, "b");
    });
});
