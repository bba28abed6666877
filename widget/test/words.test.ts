// Word-level comparison: plain text, added phrases and the limits that turn word marks off.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { addedPhrases, addedTokens, PhraseCache, plainText, tokenize } from "../src/diff/words";

describe("plain text", () => {
    const cases: [string, string][] = [
        ["- item one", "item one"],
        ["* item", "item"],
        ["12. step", "step"],
        ["> quoted", "quoted"],
        ["### Heading", "Heading"],
        ["**bold** and __strong__", "bold and strong"],
        ["*em* and _it_", "em and it"],
        ["snake_case_name stays", "snake_case_name stays"],
        ["run `npm ci` now", "run npm ci now"],
        ["see ![shot](/a.png) here", "see  here"],
        ["a [link](http://x) b", "a link b"],
        ["- first\n- second", "first\nsecond"],
        ["*not a list marker*", "not a list marker"],
    ];
    for (const [input, output] of cases) {
        test(JSON.stringify(input), () => assert.equal(plainText(input), output));
    }
});

test("tokens are words, runs of white space and runs of other characters", () => {
    assert.deepEqual(tokenize("Hello,  wörld -- 42!"), ["Hello", ",", "  ", "wörld", " ", "--", " ", "42", "!"]);
});

test("tokens outside the longest common subsequence are added", () => {
    assert.deepEqual(addedTokens(["a", " ", "b"], ["a", " ", "x", " ", "b"]), [false, false, true, true, false]);
    assert.deepEqual(addedTokens([], ["x"]), [true]);
});

describe("added phrases", () => {
    const cases: [string, string, string, string[]][] = [
        ["one added word", "The quick fox.", "The quick brown fox.", ["brown"]],
        ["spaces between added words belong to the phrase", "Run the tests.", "Run all of the tests.", ["all of"]],
        ["an unchanged word ends a phrase", "a b c d e f g h", "a X b c d Y e f g h", []],
        ["an unchanged word ends a phrase (long enough)", "one two three four five six", "one AB two three CD four five six", ["AB", "CD"]],
        ["removed words are passed over", "Use the old flag now.", "Use the new flag now.", ["new"]],
        ["markup changes alone give none", "Use **this**.", "Use *this*.", []],
        ["a blank old text gives none", "  ", "Brand new paragraph.", []],
        ["an added line break gives none", "First line.", "First line.\nSecond line here.", []],
        ["more than half added gives none", "Short.", "Short and then a great deal more text.", []],
        ["phrases shorter than two characters are dropped", "a b", "a b c", []],
        ["list markers do not count", "- Install it.", "- Install it first.", ["first"]],
    ];
    for (const [name, oldText, newText, phrases] of cases) {
        test(name, () => assert.deepEqual(addedPhrases(oldText, newText), phrases));
    }

    test("a comparison too large to hold the page for gives none", () => {
        const words = (n: number, w: string) => Array.from({ length: n }, (_, i) => `${w}${i}`).join(" ");
        assert.deepEqual(addedPhrases(words(1500, "a"), words(1500, "a") + " " + words(10, "b")), []);
    });
});

test("the cache keeps the most recently used pairs", () => {
    const cache = new PhraseCache(2);
    assert.deepEqual(cache.get("The fox.", "The red fox."), ["red"]);
    cache.get("a", "b");
    cache.get("The fox.", "The red fox.");
    cache.get("c", "d");
    assert.equal(cache.size, 2);
    cache.clear();
    assert.equal(cache.size, 0);
});
