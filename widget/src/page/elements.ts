// Which page elements take comments, and how a comment's anchor finds its element again.
import type { DomElementAnchor } from "../types";

export const ROOT_ID = "tarvic-overlay-root";
export const SNAPSHOT_LENGTH = 150;

const COMMENTABLE_TAGS = new Set(
    ("P H1 H2 H3 H4 H5 H6 LI BLOCKQUOTE PRE CODE SPAN LABEL CAPTION A BUTTON TABLE FIGCAPTION FIGURE " +
        "DETAILS SUMMARY TD TH DT DD IMG VIDEO AUDIO SVG NAV SECTION ARTICLE HEADER FOOTER ASIDE INPUT " +
        "SELECT TEXTAREA").split(" "),
);
const NEVER_COMMENTABLE = new Set(["DIV", "MAIN", "BODY", "HTML"]);
const INLINE_TAGS = new Set(
    "SPAN EM STRONG B I U S SMALL MARK SUB SUP ABBR CITE Q DFN TIME VAR SAMP KBD WBR".split(" "),
);
const HEADINGS = new Set(["H1", "H2", "H3", "H4", "H5", "H6"]);

export function tagOf(el: Element): string {
    return el.tagName.toUpperCase();
}

export function isHeading(el: Element): boolean {
    return HEADINGS.has(tagOf(el));
}

export function headingLevel(el: Element): number {
    return isHeading(el) ? Number(tagOf(el)[1]) : 0;
}

/** True for the widget's own host element and everything inside it, its shadow tree included. */
export function insideWidget(node: Node | null): boolean {
    for (let cur: Node | null = node; cur; ) {
        if (cur instanceof Element && cur.id === ROOT_ID) return true;
        const parent: Node | null = cur.parentNode;
        cur = parent ?? ((cur as ShadowRoot).host || null);
    }
    return false;
}

function hasOwnText(el: Element): boolean {
    for (const child of Array.from(el.childNodes)) {
        if (child.nodeType === 3 && (child.nodeValue ?? "").trim() !== "") return true;
    }
    return false;
}

function hasText(el: Element): boolean {
    return (el.textContent ?? "").trim() !== "";
}

export function isCommentable(el: Element): boolean {
    if (insideWidget(el)) return false;
    if (el.hasAttribute("data-tarvic-commentable")) return true;
    const tag = tagOf(el);
    if (COMMENTABLE_TAGS.has(tag)) return true;
    if (NEVER_COMMENTABLE.has(tag)) return false;
    return hasOwnText(el);
}

function isTop(el: Element): boolean {
    const doc = el.ownerDocument;
    return el === doc.body || el === doc.documentElement;
}

function childrenWithText(el: Element): number {
    return Array.from(el.children).filter(hasText).length;
}

/**
 * The commentable element a pointer event on `node` is about: the first commentable element up the
 * tree, moved up to its parent while it is an inline element that its parent holds alone.
 */
export function resolveTarget(node: Node | null): Element | null {
    let el: Element | null = node instanceof Element ? node : (node?.parentElement ?? null);
    while (el && !isTop(el) && !isCommentable(el)) el = el.parentElement;
    if (!el || isTop(el)) return null;
    for (;;) {
        const parent: Element | null = el.parentElement;
        if (!INLINE_TAGS.has(tagOf(el)) || !parent || isTop(parent)) break;
        if (!isCommentable(parent) || childrenWithText(parent) > 1) break;
        el = parent;
    }
    return el;
}

function headingText(el: Element): string | null {
    const text = (el.textContent ?? "").trim();
    return text === "" ? null : text;
}

const HEADING_SELECTOR = "h1, h2, h3, h4, h5, h6";

/** The text of the nearest heading at or before the element, looking back through siblings, then up. */
export function nearestHeading(el: Element): string | null {
    for (let cur: Element | null = el; cur && cur !== cur.ownerDocument.documentElement; cur = cur.parentElement) {
        if (isHeading(cur)) return headingText(cur);
        for (let sib = cur.previousElementSibling; sib; sib = sib.previousElementSibling) {
            if (isHeading(sib)) return headingText(sib);
            const inner = sib.querySelectorAll(HEADING_SELECTOR);
            if (inner.length > 0) return headingText(inner[inner.length - 1]!);
        }
    }
    return null;
}

export function cssEscape(text: string): string {
    return CSS.escape(text);
}

function sameTagSiblings(el: Element): Element[] {
    const parent = el.parentElement;
    if (!parent) return [el];
    return Array.from(parent.children).filter((sib) => sib.tagName === el.tagName);
}

/** A selector for the element: its id, else its test id, else a tag path up to the body or an id. */
export function buildSelector(el: Element): string {
    if (el.id) return "#" + cssEscape(el.id);
    const testId = el.getAttribute("data-testid");
    if (testId !== null) return `[data-testid="${cssEscape(testId)}"]`;
    const steps: string[] = [];
    for (let cur: Element | null = el; cur && !isTop(cur); cur = cur.parentElement) {
        if (cur !== el && cur.id) {
            steps.unshift("#" + cssEscape(cur.id));
            break;
        }
        const same = sameTagSiblings(cur);
        const tag = cur.tagName.toLowerCase();
        steps.unshift(same.length > 1 ? `${tag}:nth-of-type(${same.indexOf(cur) + 1})` : tag);
    }
    return steps.join(" > ");
}

/** The element's text as anchors record it: an image's alternative text or address, else its text. */
export function contentSnapshot(el: Element): string {
    let text: string;
    if (tagOf(el) === "IMG") text = el.getAttribute("alt") || el.getAttribute("src") || "";
    else text = el.textContent ?? "";
    return text.trim().slice(0, SNAPSHOT_LENGTH);
}

export interface SelectionPart {
    text: string;
    start: number;
    end: number;
}

export function buildAnchor(el: Element, pageUrl: string, selection?: SelectionPart): DomElementAnchor {
    const anchor: DomElementAnchor = {
        pageUrl,
        selector: buildSelector(el),
        contentSnapshot: contentSnapshot(el),
        tagName: el.tagName.toLowerCase(),
    };
    const heading = nearestHeading(el);
    if (heading !== null) anchor.precedingHeading = heading;
    if (selection) {
        anchor.selectedText = selection.text.trim();
        anchor.selectionStart = selection.start;
        anchor.selectionEnd = selection.end;
    }
    return anchor;
}

/**
 * Whether an element's text fits a snapshot: equal, or one holds the other. Containment needs a
 * non-empty contained text, so an empty element does not match every snapshot.
 */
export function textMatches(text: string, snapshot: string): boolean {
    const a = text.toLowerCase();
    const b = snapshot.toLowerCase();
    if (a === b) return true;
    return (b !== "" && a.includes(b)) || (a !== "" && b.includes(a));
}

function querySelectorSafe(doc: Document, selector: string): Element | null {
    try {
        return doc.querySelector(selector);
    } catch {
        return null;
    }
}

/** The element an anchor points at: by its selector, else by its text and heading, else by its text. */
export function findAnchoredElement(doc: Document, anchor: DomElementAnchor): Element | null {
    const bySelector = anchor.selector ? querySelectorSafe(doc, anchor.selector) : null;
    if (bySelector && !insideWidget(bySelector)) return bySelector;
    if (!anchor.tagName) return null;
    const candidates = Array.from(doc.getElementsByTagName(anchor.tagName)).filter(
        (el) => !insideWidget(el) && textMatches(contentSnapshot(el), anchor.contentSnapshot ?? ""),
    );
    const heading = anchor.precedingHeading;
    if (heading) {
        const wanted = heading.toLowerCase();
        const withHeading = candidates.find((el) => nearestHeading(el)?.toLowerCase() === wanted);
        if (withHeading) return withHeading;
    }
    return candidates[0] ?? null;
}
