// Text selections that take a comment, and the highlight of a comment's selected text on the page.
import type { DomElementAnchor } from "../types";
import { resolveTarget, type SelectionPart } from "./elements";
import { textOf, textOffset, unwrapMarks, wrapRange } from "./wrap";

export interface CommentableSelection {
    element: Element;
    part: SelectionPart;
}

/**
 * A selection counts when it is not collapsed, its text is not blank and both its ends lie in the one
 * commentable element that its common ancestor resolves to.
 */
export function commentableSelection(range: Range | null): CommentableSelection | null {
    if (!range || range.collapsed) return null;
    const text = range.toString();
    if (text.trim() === "") return null;
    const element = resolveTarget(range.commonAncestorContainer);
    if (!element) return null;
    if (!element.contains(range.startContainer) || !element.contains(range.endContainer)) return null;
    const start = textOffset(element, range.startContainer, range.startOffset);
    const end = textOffset(element, range.endContainer, range.endOffset);
    return { element, part: { text, start, end } };
}

export const HIGHLIGHT_ATTR = "data-tarvic-highlight";
const HIGHLIGHT_COLOUR = "rgba(250, 176, 5, 0.3)";

/** Where an anchor's selected text lies in the element: its offsets, else its first occurrence. */
export function selectionRange(el: Element, anchor: DomElementAnchor): [number, number] | null {
    const text = textOf(el);
    const { selectionStart: start, selectionEnd: end, selectedText } = anchor;
    if (typeof start === "number" && typeof end === "number" && start < end && end <= text.length) {
        return [start, end];
    }
    if (!selectedText) return null;
    const at = text.indexOf(selectedText);
    return at < 0 ? null : [at, at + selectedText.length];
}

export function highlightSelection(el: Element, anchor: DomElementAnchor): void {
    const range = selectionRange(el, anchor);
    if (!range) return;
    const doc = el.ownerDocument;
    wrapRange(el, range[0], range[1], () => {
        const mark = doc.createElement("mark");
        mark.setAttribute(HIGHLIGHT_ATTR, "");
        mark.style.background = HIGHLIGHT_COLOUR;
        mark.style.color = "inherit";
        return mark;
    });
}

export function clearHighlights(doc: Document): void {
    unwrapMarks(doc, `mark[${HIGHLIGHT_ATTR}]`);
}
