// Layout transforms on Markdown text: renaming, unwrapping and wrapping directives, compatible layouts.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    applyLayout,
    bareImageName,
    imageReference,
    layoutsForDirective,
    layoutsForSection,
    renameDirective,
    unwrapDirective,
    withImageAfter,
} from "../src/markdown";

describe("rename", () => {
    const cases: [string, string, string | null][] = [
        [":::cards\n### A\n\nx\n:::\n", ":::tabs\n### A\n\nx\n:::\n"],
        ["Intro\n\n:::steps{.wide}\n### A\n:::\n", "Intro\n\n:::tabs{.wide}\n### A\n:::\n"],
        ["::::cards\n### A\n::::\n", "::::tabs\n### A\n::::\n"],
        ["  :::cards[Label]\n### A\n:::\n", "  :::tabs[Label]\n### A\n:::\n"],
        [":::cards\n:::\n\n:::steps\n:::\n", ":::tabs\n:::\n\n:::steps\n:::\n"],
        ["no directive here\n", null],
        ["- :::cards\n  x\n  :::\n", null],
    ].map(([input, output]) => [input!, "tabs", output ?? null]);
    for (const [input, name, output] of cases) {
        test(JSON.stringify(input), () => assert.equal(renameDirective(input, name), output));
    }
});

describe("unwrap", () => {
    const cases: [string, string | null][] = [
        [":::cards\n### A\n\ntext\n:::\n", "### A\n\ntext\n"],
        ["before\n\n:::cards\n### A\n:::\n\nafter\n", "before\n\n### A\n\nafter\n"],
        [":::cards\n:::\n", "\n"],
        [":::cards[Title]\n### A\n:::\n", "### A\n"],
        ["::::cards\n### A\n\n:::note\ninner\n:::\n::::\n", "### A\n\n:::note\ninner\n:::\n"],
        ["plain text\n", null],
    ];
    for (const [input, output] of cases) {
        test(JSON.stringify(input), () => assert.equal(unwrapDirective(input), output));
    }
});

describe("apply layout to a section", () => {
    test("wraps the blocks after the heading", () => {
        const text = "## Setup\n\n### One\n\nFirst.\n\n### Two\n\nSecond.\n\n";
        assert.equal(
            applyLayout(text, "tabs"),
            "## Setup\n\n:::tabs\n### One\n\nFirst.\n\n### Two\n\nSecond.\n:::\n\n",
        );
    });

    test("keeps carriage returns when the text has them", () => {
        const text = "## Setup\r\n\r\n### One\r\n\r\nFirst.\r\n";
        assert.equal(applyLayout(text, "cards"), "## Setup\r\n\r\n:::cards\r\n### One\r\n\r\nFirst.\r\n:::\r\n");
    });

    test("a section whose only block is a directive gets it renamed, not nested", () => {
        const text = "## Setup\n\n:::cards\n### One\n:::\n";
        assert.equal(applyLayout(text, "tabs"), "## Setup\n\n:::tabs\n### One\n:::\n");
    });

    test("a heading with nothing after it gets an empty directive", () => {
        assert.equal(applyLayout("## Setup\n", "steps"), "## Setup\n\n:::steps\n\n:::\n");
    });

    test("text that does not begin with a heading stays as it is", () => {
        const text = "Intro\n\n### One\n";
        assert.equal(applyLayout(text, "tabs"), text);
    });
});

describe("compatible layouts", () => {
    const sections: [string, string[]][] = [
        ["# Guide\n\n## One\n\n## Two\n", ["columns"]],
        ["## Guide\n\n### One\n\ntext\n", ["cards", "accordion", "tabs", "steps", "columns"]],
        ["## Guide\n\njust text\n", []],
        ["## Guide\n\n:::note\n### Inside\n:::\n", []],
        ["### Only itself\n", []],
        ["Intro\n\n## Two\n", ["columns"]],
    ];
    for (const [text, layouts] of sections) {
        test(`section ${JSON.stringify(text)}`, () => assert.deepEqual(layoutsForSection(text), layouts));
    }

    const directives: [string, string[]][] = [
        [":::cards\n### A\n\n### B\n:::\n", ["cards", "accordion", "tabs", "steps", "columns"]],
        [":::columns\n## A\n:::\n", ["columns"]],
        [":::cards\ntext only\n:::\n", []],
        ["no directive\n\n### A\n", []],
    ];
    for (const [text, layouts] of directives) {
        test(`directive ${JSON.stringify(text)}`, () => assert.deepEqual(layoutsForDirective(text), layouts));
    }
});

describe("insert image", () => {
    const names: [string, string][] = [
        ["/images/diagram.png", "diagram"],
        ["  screenshot  ", "screenshot"],
        ["images/ui.v2.webp", "ui.v2"],
        ["/shots/a.b/raw", "shots/a.b/raw"],
        ["plain", "plain"],
    ];
    for (const [name, bare] of names) {
        test(`${JSON.stringify(name)} -> ${bare}`, () => assert.equal(bareImageName(name), bare));
    }

    test("the bare name stands in for a missing alternative text", () => {
        assert.equal(imageReference("/images/diagram.png", "  "), "![diagram](/images/diagram)");
        assert.equal(imageReference("diagram", " Flow chart "), "![Flow chart](/images/diagram)");
    });

    test("the reference becomes a paragraph after the element's last line", () => {
        assert.equal(withImageAfter("Last line.", "/images/shot.png", ""), "Last line.\n\n![shot](/images/shot)");
    });
});
