// Settings in local storage: switches, the stored tour, and storage that refuses.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    COMMENT_MARKERS_KEY,
    readSwitch,
    readTour,
    TOUR_KEY,
    TOUR_OFF,
    writeSwitch,
    writeTour,
} from "../src/settings";
import { page } from "./dom";

function storage(): Storage {
    const { window } = page("");
    window.localStorage.clear();
    return window.localStorage;
}

const refusing = {
    getItem() {
        throw new Error("denied");
    },
    setItem() {
        throw new Error("denied");
    },
    removeItem() {
        throw new Error("denied");
    },
} as unknown as Storage;

describe("switches", () => {
    const cases: [string | null, boolean][] = [
        [null, true],
        ["true", true],
        ["false", false],
        ["FALSE", true],
        ["garbage", true],
    ];
    for (const [stored, on] of cases) {
        test(`${String(stored)} -> ${on}`, () => {
            const s = storage();
            if (stored !== null) s.setItem(COMMENT_MARKERS_KEY, stored);
            assert.equal(readSwitch(s, COMMENT_MARKERS_KEY), on);
        });
    }

    test("written values survive a new read, and refusing storage is ignored", () => {
        const s = storage();
        writeSwitch(s, COMMENT_MARKERS_KEY, false);
        assert.equal(s.getItem(COMMENT_MARKERS_KEY), "false");
        assert.equal(readSwitch(s, COMMENT_MARKERS_KEY), false);
        writeSwitch(refusing, COMMENT_MARKERS_KEY, false);
        assert.equal(readSwitch(refusing, COMMENT_MARKERS_KEY), true);
        assert.equal(readSwitch(null, COMMENT_MARKERS_KEY), true);
    });
});

describe("stored tour", () => {
    const cases: [string, unknown][] = [
        ['{"mode":"active","index":2,"headSha":"abcd1234"}', { mode: "active", index: 2, headSha: "abcd1234" }],
        ['{"mode":"active","index":0,"headSha":null}', { mode: "active", index: 0, headSha: null }],
        ['{"mode":"active","index":"2","headSha":"a"}', TOUR_OFF],
        ['{"mode":"off","index":2}', TOUR_OFF],
        ['{"mode":"active"}', TOUR_OFF],
        ['{"mode":"active","index":-1}', TOUR_OFF],
        ["not json", TOUR_OFF],
        ["null", TOUR_OFF],
    ];
    for (const [stored, tour] of cases) {
        test(stored, () => {
            const s = storage();
            s.setItem(TOUR_KEY, stored);
            assert.deepEqual(readTour(s), tour);
        });
    }

    test("a running tour is written with its three keys; an ended one removes the key", () => {
        const s = storage();
        writeTour(s, { mode: "active", index: 3, headSha: "h" });
        assert.deepEqual(JSON.parse(s.getItem(TOUR_KEY)!), { mode: "active", index: 3, headSha: "h" });
        writeTour(s, TOUR_OFF);
        assert.equal(s.getItem(TOUR_KEY), null);
        writeTour(refusing, TOUR_OFF);
        assert.deepEqual(readTour(refusing), TOUR_OFF);
    });
});
