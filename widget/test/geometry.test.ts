// Placement of popovers, badges, the selection button and the action menu.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    badgePosition,
    menuPosition,
    placePopover,
    type Rect,
    selectionButtonPosition,
    submenuLeft,
} from "../src/geometry";

const view = { width: 1200, height: 800 };

function rect(left: number, top: number, width: number, height: number): Rect {
    return { left, top, right: left + width, bottom: top + height };
}

describe("popover placement", () => {
    // The side with the most room wins; a side where the popover fits whole gets 1000 more.
    test("below a wide element when the popover fits there", () => {
        assert.deepEqual(placePopover(rect(100, 100, 1000, 50), 320, 200, view), {
            side: "below",
            left: 100,
            top: 156,
            maxHeight: 800 - 150 - 6 - 12,
        });
    });

    test("above when only the space above holds it", () => {
        assert.deepEqual(placePopover(rect(100, 600, 1000, 150), 320, 400, view), {
            side: "above",
            left: 100,
            bottom: 800 - 600 + 6,
            maxHeight: 600 - 6 - 12,
        });
    });

    test("right of a narrow element in a wide window, even when below would hold it", () => {
        assert.equal(placePopover(rect(100, 100, 200, 50), 320, 200, view).side, "right");
    });

    test("right of a tall element when neither above nor below holds it", () => {
        const place = placePopover(rect(100, 40, 300, 720), 320, 300, view);
        assert.deepEqual(place, { side: "right", left: 406, top: 40, maxHeight: 800 - 40 - 12 });
    });

    test("left of a tall element at the right edge, never closer than 12 px to the window's edge", () => {
        const place = placePopover(rect(700, 5, 480, 790), 320, 300, view);
        assert.deepEqual(place, { side: "left", left: 374, top: 12, maxHeight: 800 - 5 - 12 });
        assert.equal(placePopover(rect(100, 5, 1090, 790), 320, 300, view).left, 12);
    });

    test("without a measured height 300 px is assumed", () => {
        // 320 px below: holds an assumed 300 px popover, not a measured 400 px one (then the right
        // side, 330 px, has the most room).
        const el = rect(306, 100, 558, 374);
        assert.equal(placePopover(el, 320, null, view).side, "below");
        assert.equal(placePopover(el, 320, 400, view).side, "right");
    });

    test("a height over 500 px counts as 500 px", () => {
        // 510 px below holds 500 px; uncapped, the right side (where the width fits) would win.
        assert.equal(placePopover(rect(400, 250, 400, 34), 320, 900, view).side, "below");
    });

    test("the left edge is kept inside the window; the height never under 180 px", () => {
        assert.equal(placePopover(rect(300, 100, 890, 20), 900, 200, view).left, 1200 - 900 - 12);
        assert.equal(placePopover(rect(-50, 100, 1240, 20), 320, 200, view).left, 12);
        const cramped = placePopover(rect(100, 100, 1000, 650), 320, 300, view);
        assert.deepEqual([cramped.side, cramped.maxHeight], ["above", 180]);
    });
});

describe("comment badges", () => {
    test("4 px above and left of the top-right corner, kept in the window", () => {
        assert.deepEqual(badgePosition(rect(100, 100, 200, 50), view), { left: 296, top: 96 });
        assert.deepEqual(badgePosition(rect(100, 1, 200, 50), view), { left: 296, top: 2 });
        assert.deepEqual(badgePosition(rect(1000, 100, 200, 50), view), { left: 1160, top: 96 });
    });

    const hidden: [string, Rect][] = [
        ["more than 10 px above the window", rect(100, -11, 200, 50)],
        ["below the window", rect(100, 801, 200, 50)],
        ["right edge beyond the window", rect(1100, 100, 200, 50)],
        ["right edge left of the window", rect(-300, 100, 200, 50)],
    ];
    for (const [name, r] of hidden) test(`not drawn: ${name}`, () => assert.equal(badgePosition(r, view), null));
    test("drawn 10 px above the window", () => assert.notEqual(badgePosition(rect(100, -10, 200, 50), view), null));
});

describe("selection button", () => {
    test("right of the last line, centred on it", () => {
        assert.deepEqual(selectionButtonPosition(rect(100, 200, 300, 20), view), { left: 406, top: 196 });
    });
    test("left of the line when there is no room on the right", () => {
        assert.deepEqual(selectionButtonPosition(rect(900, 200, 290, 20), view), { left: 866, top: 196 });
    });
    test("always 8 px inside the window", () => {
        assert.deepEqual(selectionButtonPosition(rect(0, 0, 1200, 4), view), { left: 8, top: 8 });
        assert.deepEqual(selectionButtonPosition(rect(1195, 780, 5, 20), view), { left: 1161, top: 764 });
    });
});

describe("action menu", () => {
    test("at the pointer, pulled in from the right and bottom edges", () => {
        assert.deepEqual(menuPosition(100, 100, view), { left: 100, top: 100 });
        assert.deepEqual(menuPosition(1100, 700, view), { left: 968, top: 560 });
    });
    test("the submenu opens right of the menu unless it would leave the window", () => {
        assert.equal(submenuLeft({ left: 100, right: 320 }, view), 324);
        assert.equal(submenuLeft({ left: 968, right: 1188 }, view), 784);
        assert.equal(submenuLeft({ left: 784, right: 1004 }, view), 1008);
        assert.equal(submenuLeft({ left: 785, right: 1005 }, view), 601);
    });
});
