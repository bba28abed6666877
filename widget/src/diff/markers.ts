// Marks on the page for the branch's changes: block classes, the stop attribute and added words.
import { textOf, unwrapMarks, wrapRange } from "../page/wrap";
import { type DiffStop, stopElement, stopStatus } from "./stops";
import type { PhraseCache } from "./words";

export const STYLE_ID = "tarvic-diff-markers-styles";
export const STOP_ATTR = "data-tarvic-diff-stop";
export const WORD_ATTR = "data-tarvic-diff-word";
const BLOCK = "tarvic-diff-block";
const ACTIVE = "tarvic-diff-active";
const NO_CURSOR = "tarvic-diff-no-cursor";
const WORDS_APPLIED = "tarvic-diff-words-applied";
const STATUS_CLASSES = ["modified", "added", "deleted", "renamed", "copied", "untracked"].map((s) => `tarvic-diff-${s}`);
const ALL_CLASSES = [BLOCK, ACTIVE, NO_CURSOR, WORDS_APPLIED, ...STATUS_CLASSES];

const COLOURS: [string[], string, number][] = [
    [["modified"], "28, 126, 214", 0.38],
    [["added", "renamed", "copied", "untracked"], "47, 158, 68", 0.38],
    [["deleted"], "224, 49, 49", 0.4],
];

function statusRules([statuses, rgb, strong]: [string[], string, number]): string {
    const sel = (suffix: string) => statuses.map((s) => `.${BLOCK}.tarvic-diff-${s}${suffix}`).join(", ");
    return [
        `${sel("")} { background-color: rgba(${rgb}, 0.22) !important; box-shadow: inset 0 0 0 1px rgba(${rgb}, 0.7) !important; }`,
        `${sel(`:not(.${NO_CURSOR}):hover`)} { background-color: rgba(${rgb}, ${strong}) !important; }`,
        `${sel(`.${ACTIVE}`)} { background-color: rgba(${rgb}, ${strong}) !important; box-shadow: inset 0 0 0 1px rgb(${rgb}), 0 0 0 3px rgba(${rgb}, 0.25) !important; }`,
    ].join("\n");
}

const STYLES = [
    `.${BLOCK} { border-radius: 4px; cursor: pointer; transition: background-color 120ms, box-shadow 120ms; }`,
    `.${BLOCK}.${NO_CURSOR} { cursor: inherit; }`,
    ...COLOURS.map(statusRules),
    `.${BLOCK}[data-directive-name]:not(.${ACTIVE}), .${BLOCK}.${WORDS_APPLIED}:not(.${ACTIVE}) { background-color: transparent !important; }`,
    `mark[${WORD_ATTR}] { background: rgba(47, 158, 68, 0.32); color: inherit; border-radius: 2px; padding: 0; }`,
].join("\n");

export function ensureMarkerStyles(doc: Document): void {
    if (doc.getElementById(STYLE_ID)) return;
    const style = doc.createElement("style");
    style.id = STYLE_ID;
    style.textContent = STYLES;
    (doc.head ?? doc.documentElement).appendChild(style);
}

function escapeRegExp(text: string): string {
    return text.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&");
}

/** Wraps each phrase, searched in order after the previous match, in a word mark; returns how many. */
export function markWords(el: Element, phrases: string[]): number {
    const doc = el.ownerDocument;
    const text = textOf(el);
    const found: [number, number][] = [];
    let from = 0;
    for (const phrase of phrases) {
        const pattern = new RegExp(phrase.split(/\s+/u).map(escapeRegExp).join("\\s+"), "gu");
        pattern.lastIndex = from;
        const match = pattern.exec(text);
        if (!match) continue;
        found.push([match.index, match.index + match[0].length]);
        from = match.index + match[0].length;
    }
    // From the end, so that earlier offsets stay valid while text nodes are split.
    for (const [start, end] of found.reverse()) {
        wrapRange(el, start, end, () => {
            const mark = doc.createElement("mark");
            mark.setAttribute(WORD_ATTR, "");
            return mark;
        });
    }
    return found.length;
}

export function clearMarkers(doc: Document): void {
    for (const el of Array.from(doc.querySelectorAll(`.${BLOCK}, [${STOP_ATTR}]`))) {
        el.classList.remove(...ALL_CLASSES);
        el.removeAttribute(STOP_ATTR);
    }
    unwrapMarks(doc, `mark[${WORD_ATTR}]`);
}

export interface MarkerOptions {
    activeIndex: number | null;
    inspect: boolean;
    phrases: PhraseCache;
}

/** Marks the element of every stop; returns the elements by stop index. */
export function applyMarkers(doc: Document, stops: DiffStop[], options: MarkerOptions): Map<number, Element> {
    ensureMarkerStyles(doc);
    clearMarkers(doc);
    const marked = new Map<number, Element>();
    stops.forEach((stop, index) => {
        const el = stopElement(doc, stop);
        if (!el || el.hasAttribute(STOP_ATTR)) return;
        el.classList.add(BLOCK, `tarvic-diff-${stopStatus(stop)}`);
        el.setAttribute(STOP_ATTR, String(index));
        if (index === options.activeIndex) el.classList.add(ACTIVE);
        if (options.inspect) el.classList.add(NO_CURSOR);
        const phrases = options.phrases.get(stop.hunk.oldText, stop.hunk.newText);
        if (phrases.length > 0 && markWords(el, phrases) > 0) el.classList.add(WORDS_APPLIED);
        marked.set(index, el);
    });
    return marked;
}

const INTERACTIVE =
    'a[href], button, summary, label, input, select, textarea, [role="button"], [role="link"], ' +
    '[role="tab"], [role="menuitem"], [contenteditable=""], [contenteditable="true"], [data-tarvic-allow-click]';

/** The stop a click outside inspect mode opens, unless it lands on something interactive in the block. */
export function clickedStop(target: Element): number | null {
    const block = target.closest(`[${STOP_ATTR}]`);
    if (!block) return null;
    const interactive = target.closest(INTERACTIVE);
    if (interactive && block.contains(interactive)) return null;
    const index = Number.parseInt(block.getAttribute(STOP_ATTR) ?? "", 10);
    return Number.isNaN(index) ? null : index;
}
