// The overlay in a real browser: Debian's chromium driven by playwright-core, on a fixture site
// that loads the overlay from a running `tarvic dev`. One browser serves every test of the file;
// screenshots of the overlay's main states go to TARVIC_WIDGET_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
    GUIDE_BRANCH,
    makeFixture,
    OTHER_BRANCH,
    openFileEvents,
    png,
    removeFixture,
    startDev,
    startStaticServer,
    stopOwnProcesses,
    waitFor,
} from "./browser_lib.mjs";

const require = createRequire(new URL("../../widget/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const TARVIC = process.env.TARVIC;
const CHROMIUM = process.env.TARVIC_CHROMIUM || "/usr/bin/chromium";
const SHOTS = process.env.TARVIC_WIDGET_SHOTS;
assert.ok(TARVIC, "TARVIC must name the built tarvic");

let fixture = null;
let dev = null;
let site = null;
let browser = null;
let page = null;
const consoleLines = [];
const pageErrors = [];

// Whatever ends the run, the dev server, the daemon it may have started and the files go.
function teardown() {
    if (!fixture) return;
    stopOwnProcesses(fixture);
    removeFixture(fixture);
    fixture = null;
}
process.on("exit", teardown);
for (const name of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(name, () => {
        teardown();
        process.exit(1);
    });
}

const devUrl = (path) => `http://127.0.0.1:${dev.port}${path}`;
const siteUrl = (path) => `http://localhost:${site.port}${path}`;

async function threadsOf(pageUrl) {
    const res = await fetch(devUrl("/api/comments?" + new URLSearchParams({ page_url: pageUrl })));
    assert.equal(res.status, 200);
    return res.json();
}

async function postThread(body) {
    const res = await fetch(devUrl("/api/comments"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
    });
    assert.equal(res.status, 201);
    return res.json();
}

async function shot(name) {
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

const launcher = () => page.locator('button[aria-label="Tarvic"]');

/** Loads a page of the site and waits until the overlay is connected. */
async function open(path) {
    await page.goto(siteUrl(path));
    await launcher().waitFor();
}

/** The comment badge drawn at the top-right corner of the page element SELECTOR. */
async function markerOf(selector) {
    const index = await waitFor(`the badge of ${selector}`, () =>
        page.evaluate((sel) => {
            const rect = document.querySelector(sel).getBoundingClientRect();
            const shadow = document.getElementById("tarvic-overlay-root").shadowRoot;
            const markers = Array.from(shadow.querySelectorAll("button.marker"));
            const at = markers.findIndex(
                (m) => Math.abs(parseFloat(m.style.top) - Math.max(2, rect.top - 4)) < 1,
            );
            return at < 0 ? null : at + 1;
        }, selector),
    );
    return page.locator("button.marker").nth(index - 1);
}

/** Runs BODY with the dev server's file-event stream open, and closes it after, also on failure. */
async function withFileEvents(body) {
    const events = await openFileEvents(dev.port);
    try {
        await body(events);
    } finally {
        await events.close();
    }
}

/** Loads PATH in inspect mode and clicks the element SELECTOR: its action menu opens. */
async function actionMenuOf(path, selector) {
    await open(path);
    await page.keyboard.press("Control+Shift+I");
    await page.locator(selector).click();
    return page.getByRole("menu");
}

async function threadWith(pageUrl, text) {
    return waitFor(`a thread "${text}" on ${pageUrl}`, async () => (await threadsOf(pageUrl)).find((t) => t.text === text));
}

before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    fixture = makeFixture();
    dev = await startDev(TARVIC, fixture);
    site = await startStaticServer(fixture.project, dev.port);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    context.setDefaultTimeout(10000);
    // A load waits for the overlay script from the sanitized dev server, which a loaded machine slows.
    context.setDefaultNavigationTimeout(30000);
    page = await context.newPage();
    page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => pageErrors.push(String(error)));
});

after(async () => {
    await browser?.close();
    await new Promise((resolve) => (site ? site.server.close(resolve) : resolve()));
    teardown();
});

test("connects to the dev server named by the script's own address", async () => {
    await open("/docs/guide");
    await waitFor("the connection line", () =>
        consoleLines.some((line) => /^log: \[tarvic\] Connected to project "Demo" \(v\d/u.test(line)),
    );
    assert.equal(await launcher().getAttribute("title"), "Tarvic \u2014 Demo (Ctrl+Shift+I to inspect)");
    await launcher().click();
    await page.getByText(`Ada Lovelace \u00b7 v`).waitFor();
    assert.match(await page.getByText("Ada Lovelace \u00b7").textContent(), new RegExp(`\u00b7 :${dev.port}$`, "u"));
    await shot("launcher-menu");
    await page.keyboard.press("Escape");
    await page.locator('[role="menu"]').waitFor({ state: "detached" });
});

test("a comment made by keyboard: the shortcut, a click on an italic word, Enter", async () => {
    await page.keyboard.press("Control+Shift+I");
    await page.locator("#plain em").hover();
    await page.getByText("<p>").waitFor();
    await shot("inspect-outline");
    await page.locator("#plain em").click();
    const box = page.locator('textarea[placeholder="Add a comment"]');
    await box.waitFor();
    await page.keyboard.type("Keyboard note");
    await shot("create-popover");
    await page.keyboard.press("Enter");
    await box.waitFor({ state: "detached" });
    const thread = await threadWith("/docs/guide", "Keyboard note");
    assert.equal(thread.commentType, "rendered-element");
    assert.equal(thread.author, "Ada Lovelace");
    assert.equal(thread.domAnchor.selector, "#plain");
    assert.equal(thread.domAnchor.tagName, "p");
    assert.equal(thread.domAnchor.contentSnapshot, "A plain paragraph with no source lines behind it.");
    await page.keyboard.press("Escape");
    assert.equal(await launcher().getAttribute("title"), "Tarvic \u2014 Demo (Ctrl+Shift+I to inspect)");
});

test("a comment made by mouse: the launcher's Inspect, a dragged selection", async () => {
    await launcher().click();
    await page.getByRole("button", { name: /^Inspect/u }).click();
    // The pixels of "rendered page" in the first paragraph.
    const [from, to] = await page.evaluate(() => {
        // The text may be split by the change's word marks: find the words across text nodes.
        const el = document.getElementById("intro");
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        const nodes = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
        const at = (offset) => {
            for (const node of nodes) {
                if (offset <= node.data.length) return [node, offset];
                offset -= node.data.length;
            }
            throw new Error("offset outside the text");
        };
        const start = el.textContent.indexOf("rendered page");
        const range = document.createRange();
        range.setStart(...at(start));
        range.setEnd(...at(start + "rendered page".length));
        const rect = range.getBoundingClientRect();
        return [
            [rect.left + 1, rect.top + rect.height / 2],
            [rect.right - 1, rect.top + rect.height / 2],
        ];
    });
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to, { steps: 8 });
    await page.mouse.up();
    await page.locator(".quote", { hasText: "rendered page" }).waitFor();
    await page.locator('textarea[placeholder="Add a comment"]').fill("Mouse note");
    await page.keyboard.press("Enter");
    const thread = await threadWith("/docs/guide", "Mouse note");
    assert.equal(thread.domAnchor.selector, "#intro");
    assert.equal(thread.domAnchor.selectedText, "rendered page");
    assert.equal(thread.domAnchor.selectionStart, "The overlay reads the ".length);
    assert.equal(thread.domAnchor.selectionEnd, "The overlay reads the rendered page".length);
    await page.keyboard.press("Control+Shift+I");
    await page.evaluate(() => getSelection().removeAllRanges());
});

test("a badge opens the thread: reply, resolve and delete through the interface", async () => {
    const thread = await threadWith("/docs/guide", "Keyboard note");
    await (await markerOf("#plain")).click();
    const dialog = page.getByRole("dialog", { name: "Comment" });
    await dialog.getByText("Keyboard note").waitFor();
    await dialog.locator('textarea[placeholder="Reply"]').fill("Reply by keyboard");
    await page.keyboard.press("Enter");
    await dialog.getByText("Reply by keyboard").waitFor();
    await shot("view-popover");
    const replies = Object.values((await threadWith("/docs/guide", "Keyboard note")).replies);
    assert.deepEqual(
        replies.map((r) => [r.text, r.author]),
        [["Reply by keyboard", "Ada Lovelace"]],
    );
    await dialog.getByTitle("Resolve thread").click();
    await waitFor("the thread resolved", async () => (await threadWith("/docs/guide", "Keyboard note")).state === "resolved");

    // The panel's menu deletes the other thread; its id holds the user name's space.
    const mouse = await threadWith("/docs/guide", "Mouse note");
    assert.match(mouse.id, / /u);
    await page.keyboard.press("Control+Shift+C");
    const panel = page.getByRole("complementary", { name: "Comments" });
    const entry = panel.locator(".panel-entry", { hasText: "Mouse note" });
    await entry.getByTitle("More").click();
    await entry.getByRole("button", { name: "Delete" }).click();
    await waitFor("the thread deleted", async () => !(await threadsOf("/docs/guide")).some((t) => t.id === mouse.id));
    assert.ok((await threadsOf("/docs/guide")).some((t) => t.id === thread.id));
    await page.keyboard.press("Control+Shift+C");
    await panel.waitFor({ state: "detached" });
});

test("text from the server is shown as text, and no script of it runs", async () => {
    const hostile = '<img src=x onerror="window.__tarvicXss=1">';
    await postThread({
        pageUrl: "/docs/guide",
        body: hostile,
        author: "<b>Mallory</b>",
        commentType: "rendered-element",
        anchor: {
            pageUrl: "/docs/guide",
            selector: "#setup",
            contentSnapshot: "Install the tool first.",
            tagName: "p",
            selectedText: "<script>window.__tarvicXss=2</script>",
        },
    });
    await open("/docs/guide");
    await page.keyboard.press("Control+Shift+C");
    const panel = page.getByRole("complementary", { name: "Comments" });
    await panel.getByText(hostile, { exact: true }).waitFor();
    await panel.getByText("<b>Mallory</b>", { exact: true }).waitFor();
    await shot("panel");
    await page.locator('button.marker[aria-label="1 comment"]').first().waitFor();
    const found = await page.evaluate(() => {
        const shadow = document.getElementById("tarvic-overlay-root").shadowRoot;
        return {
            ran: window.__tarvicXss ?? null,
            images: shadow.querySelectorAll("img").length,
            bold: shadow.querySelectorAll("b, script").length,
        };
    });
    assert.deepEqual(found, { ran: null, images: 0, bold: 0 });
    await page.keyboard.press("Control+Shift+C");
});

test("the branch's changes: markers, the popover, and a tour that resumes after a reload", async () => {
    await open("/docs/guide");
    await page.locator("#intro.tarvic-diff-block.tarvic-diff-modified").waitFor();
    await page.locator("#usage.tarvic-diff-block").waitFor();
    assert.equal(await page.locator("#intro mark[data-tarvic-diff-word]").textContent(), "rendered");
    await page.locator("#intro").click();
    const popover = page.getByRole("dialog", { name: "Change" });
    await popover.getByText("Lines 3\u20133").waitFor();
    await shot("diff-popover");
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });

    await page.keyboard.press("Control+Shift+T");
    const tour = page.getByRole("region", { name: "Tour" });
    await tour.getByText("Change 1 of 3").waitFor();
    await page.locator("#intro.tarvic-diff-active").waitFor();
    await shot("tour");
    await page.keyboard.press("j");
    await tour.getByText("Change 2 of 3").waitFor();
    await page.locator("#usage.tarvic-diff-active").waitFor();
    const stored = () => page.evaluate(() => localStorage.getItem("tarvic-overlay-tour-state"));
    const saved = JSON.parse(await waitFor("the tour stored at its second stop", async () => {
        const text = await stored();
        return text && JSON.parse(text).index === 1 ? text : null;
    }));
    assert.equal(saved.mode, "active");

    await page.reload();
    await tour.getByText("Change 2 of 3").waitFor();
    await page.locator("#usage.tarvic-diff-active").waitFor();
    // The last change is in another file: the tour moves the single-page site to its page.
    await page.keyboard.press("ArrowDown");
    await tour.getByText("Change 3 of 3").waitFor();
    await page.locator("#other-text.tarvic-diff-active").waitFor();
    assert.equal(new URL(page.url()).pathname, "/docs/other");
    await page.keyboard.press("k");
    await tour.getByText("Change 2 of 3").waitFor();
    await page.locator("#usage.tarvic-diff-active").waitFor();
    await page.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });
    await waitFor("the stored tour removed", async () => (await stored()) === null);
    assert.equal(await page.locator(".tarvic-diff-active").count(), 0);
});

test("marker switches turned off stay off after a reload", async () => {
    await open("/docs/guide");
    await page.locator("#intro.tarvic-diff-block").waitFor();
    await page.locator("button.marker").first().waitFor();
    const menu = page.getByRole("menu");
    const switches = async (checked) => {
        await launcher().click();
        for (const name of ["Show diff markers", "Show comment markers"]) {
            const toggle = page.getByRole("switch", { name });
            if ((await toggle.isChecked()) !== checked) await toggle.click();
        }
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
    };
    await switches(false);
    await waitFor("the markers gone", async () => (await page.locator(".tarvic-diff-block, button.marker").count()) === 0);
    // The switches are stored after the render that hides the markers: a reload before that reads
    // them on.
    const keys = ["tarvic-overlay-diff-markers-enabled", "tarvic-overlay-comment-markers-enabled"];
    await waitFor("the switches stored off", () =>
        page.evaluate((names) => names.every((name) => localStorage.getItem(name) === "false"), keys),
    );
    await page.reload();
    await launcher().click();
    // The threads and the changes are loaded: markers would show by now.
    await menu.getByRole("button", { name: /^Comments\s*1$/u }).waitFor();
    await menu.getByRole("button", { name: /^Diff \(3\)/u }).waitFor();
    assert.equal(await page.getByRole("switch", { name: "Show diff markers" }).isChecked(), false);
    assert.equal(await page.getByRole("switch", { name: "Show comment markers" }).isChecked(), false);
    assert.equal(await page.locator(".tarvic-diff-block, button.marker, mark[data-tarvic-diff-word]").count(), 0);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await switches(true);
    await page.locator("#intro.tarvic-diff-block").waitFor();
    await page.locator("button.marker").first().waitFor();
});

test("outside inspect mode, the button beside a selection in a changed block starts a comment", async () => {
    await open("/docs/guide");
    await page.locator("#usage.tarvic-diff-block").waitFor();
    const box = await page.locator("#usage").boundingBox();
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 6 });
    await page.mouse.up();
    const selected = await page.evaluate(() => getSelection().toString());
    // The selection ends where the pointer let go, never in the widget's button that follows it.
    assert.ok(selected.length > 2 && "Run it every single day.".startsWith(selected), selected);
    await page.getByRole("button", { name: "Comment on selection" }).click();
    await page.locator('textarea[placeholder="Add a comment"]').fill("On the selection");
    await page.keyboard.press("Enter");
    const thread = await threadWith("/docs/guide", "On the selection");
    assert.equal(thread.domAnchor.selector, "#usage");
    assert.equal(thread.domAnchor.selectedText, selected.trim());
    assert.equal(thread.domAnchor.selectionStart, 0);
});

test("edit and save writes the lines, and the file event is seen", () =>
    withFileEvents(async (events) => {
        const menu = await actionMenuOf("/docs/guide", "#setup");
        await menu.getByRole("button", { name: "Edit", exact: true }).waitFor();
        await shot("action-menu");
        await menu.getByRole("button", { name: "Edit", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Edit" });
        const box = dialog.locator("textarea");
        await waitFor("the source lines", async () => (await box.inputValue()) === "Install the tool first.");
        assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), true);
        await box.fill("Install the tool early.\nThen read on.");
        await dialog.getByText("Unsaved changes").waitFor();
        await shot("edit-popover");
        await page.keyboard.press("Control+Enter");
        await dialog.waitFor({ state: "detached" });
        await events.next("the write event", (e) => e.kind === "write" && e.path === "docs/guide.md");
        const file = join(fixture.project, "docs", "guide.md");
        assert.equal(
            readFileSync(file, "utf8"),
            GUIDE_BRANCH.replace("Install the tool first.", "Install the tool early.\nThen read on."),
        );
        await page.keyboard.press("Escape");
    }));

test("a failed read shows its notification and closes the edit popover", async () => {
    const menu = await actionMenuOf("/docs/guide", "#outside");
    await menu.getByRole("button", { name: "Edit", exact: true }).click();
    const notice = page.locator(".notification.error", { hasText: "Couldn't load source" });
    await notice.waitFor();
    assert.match(await notice.textContent(), /API error: 4\d\d /u);
    await page.getByRole("dialog", { name: "Edit" }).waitFor({ state: "detached" });
    await shot("notification");
    await notice.getByTitle("Close").click();
    await notice.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
});

test("a layout applied to a section from the action menu wraps its blocks in the file", () =>
    withFileEvents(async (events) => {
        const menu = await actionMenuOf("/docs/other", "#parts");
        for (const entry of ["Add comment", "Edit", "Edit section", "Insert image", "Delete section"]) {
            await menu.getByRole("button", { name: entry, exact: true }).waitFor();
        }
        await menu.getByRole("button", { name: /^Apply layout/u }).click();
        const tabs = page.getByRole("button", { name: "Tabs", exact: true });
        await waitFor("the layouts checked", async () => await tabs.isEnabled());
        await shot("layout-submenu");
        await tabs.click();
        await events.next("the write event", (e) => e.kind === "write" && e.path === "docs/other.md");
        assert.equal(
            readFileSync(join(fixture.project, "docs", "other.md"), "utf8"),
            OTHER_BRANCH.replace("### One", ":::tabs\n### One").replace("Second part.\n", "Second part.\n:::\n"),
        );
        await page.keyboard.press("Escape");
    }));

test("an image replaced from the drop zone's picker, every use of its path updated", () =>
    withFileEvents(async (events) => {
        await open("/docs/guide");
        await page.keyboard.press("Control+Shift+I");
        const image = await page.locator("img.shot").first().boundingBox();
        await page.mouse.move(image.x + image.width / 2, image.y + image.height / 2);
        const zone = page.getByText("Click, drop, or paste to replace");
        await zone.waitFor();
        await shot("drop-zone");
        const picture = png(64, 64, [40, 160, 60]);
        const [chooser] = await Promise.all([page.waitForEvent("filechooser"), zone.click()]);
        await chooser.setFiles({ name: "new.png", mimeType: "image/png", buffer: picture });
        const sources = await waitFor("both images pointed at the new address", async () => {
            const srcs = await page.locator("img.shot").evaluateAll((imgs) => imgs.map((img) => img.getAttribute("src")));
            return srcs.every((src) => /^\/img\/raw\.png\?v=\d+$/u.test(src)) ? srcs : null;
        });
        assert.equal(sources[0], sources[1]);
        await events.next("the upload event", (e) => e.kind === "upload");
        assert.deepEqual(readFileSync(join(fixture.project, "docs", "public", "img", "raw.png")), picture);
        await page.keyboard.press("Escape");
    }));

test("the page's own history.pushState reloads the threads of the new path", async () => {
    await postThread({ pageUrl: "/docs/other", body: "Other page note", author: "Ada Lovelace", commentType: "rendered-page" });
    await open("/docs/guide");
    await page.keyboard.press("Control+Shift+C");
    const panel = page.getByRole("complementary", { name: "Comments" });
    await panel.getByText("/docs/guide", { exact: true }).waitFor();
    await panel.getByText("<b>Mallory</b>", { exact: true }).waitFor();
    await page.locator("#to-other").click();
    await panel.getByText("Other page note").waitFor();
    await panel.getByText("/docs/other", { exact: true }).waitFor();
    assert.equal(await panel.getByText("<b>Mallory</b>", { exact: true }).count(), 0);
    assert.equal(new URL(page.url()).pathname, "/docs/other");
    await shot("panel-after-navigation");
});

/** The bounding boxes of the elements LOCATORS, in the page's pixels. */
const boxes = (...locators) => Promise.all(locators.map((l) => l.boundingBox()));
const overlap = (a, b) =>
    a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test("the comment box grows with wrapped lines, up to four, then scrolls", async () => {
    await open("/docs/guide");
    await page.keyboard.press("Control+Shift+C");
    const panel = page.getByRole("complementary", { name: "Comments" });
    await panel.getByRole("button", { name: "+ Page comment" }).click();
    const box = panel.locator('textarea[placeholder="Add a comment"]');
    const size = () => box.evaluate((el) => ({ height: el.offsetHeight, client: el.clientHeight, content: el.scrollHeight }));
    const empty = await size();
    // Sixteen words on one line, without a line break: they wrap in the panel's width.
    await box.fill("The quick brown fox jumps over the lazy dog while seven wizards quietly judge every boxing match");
    const wrapped = await size();
    assert.ok(wrapped.height > empty.height, `taller than one line: ${JSON.stringify([empty, wrapped])}`);
    assert.equal(wrapped.client, wrapped.content, "every wrapped line shows");
    await shot("composer-wrapped");
    await box.fill("word ".repeat(120));
    const long = await size();
    assert.ok(long.content > long.client, "beyond four lines the text scrolls");
    assert.equal(long.height, empty.height + 3 * 18, "four lines of 18 pixels at most");
    await box.fill("");
    assert.equal((await size()).height, empty.height, "and back to one line");
    await page.keyboard.press("Control+Shift+C");
    await panel.waitFor({ state: "detached" });
});

test("the panel's page comment button and its Resolved switch are on one line", async () => {
    await open("/docs/guide");
    await page.keyboard.press("Control+Shift+C");
    const panel = page.getByRole("complementary", { name: "Comments" });
    const button = panel.getByRole("button", { name: "+ Page comment" });
    const label = panel.locator("label.switch", { hasText: "Resolved" });
    const [b, s] = await boxes(button, label);
    const middle = (r) => r.y + r.height / 2;
    assert.ok(Math.abs(middle(b) - middle(s)) <= 1, `centred alike: ${JSON.stringify([b, s])}`);
    await shot("panel-toolbar");
    await page.keyboard.press("Control+Shift+C");
    await panel.waitFor({ state: "detached" });
});

test("the tag label of a small element leaves its text readable", async () => {
    await open("/docs/guide");
    await page.keyboard.press("Control+Shift+I");
    await page.locator("#go").hover();
    const label = page.getByText("<button>");
    await label.waitFor();
    const [l, b] = await boxes(label, page.locator("#go"));
    assert.ok(!overlap(l, b), `the label is beside the button: ${JSON.stringify([l, b])}`);
    await shot("tag-label-button");
    await page.keyboard.press("Escape");
    await label.waitFor({ state: "detached" });
});

test("a badge's hover preview closes when its thread opens", async () => {
    await postThread({
        pageUrl: "/docs/guide",
        body: "Preview me",
        commentType: "rendered-element",
        anchor: { pageUrl: "/docs/guide", selector: "#controls", contentSnapshot: "Go", tagName: "p" },
    });
    await open("/docs/guide");
    const marker = await markerOf("#controls");
    await marker.hover();
    const preview = page.locator(".marker-preview");
    await preview.waitFor();
    await marker.click();
    await page.getByRole("dialog", { name: "Comment" }).waitFor();
    await preview.waitFor({ state: "detached" });
    await shot("popover-without-preview");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Comment" }).waitFor({ state: "detached" });
});

test("the page raised no error", () => {
    assert.deepEqual(pageErrors, []);
});
