// Initials in the author badges.
import assert from "node:assert/strict";
import { test } from "node:test";
import { initials } from "../src/text";

test("initials: first letters of the first two parts split at white space, '.', '_' and '-'", () => {
    const cases: [string, string][] = [
        ["Ann Lee", "AL"],
        ["ann.lee", "AL"],
        ["mcp-agent", "MA"],
        ["first_second_third", "FS"],
        ["  solo  ", "S"],
        ["émile zola", "ÉZ"],
        ["", ""],
        ["--", ""],
    ];
    for (const [name, expected] of cases) assert.equal(initials(name), expected, name);
});
