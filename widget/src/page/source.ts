// The Markdown source behind rendered blocks, read from the page's source attributes.
import type { SourceInfo } from "../types";
import { headingLevel, isHeading } from "./elements";

export const LAYOUTS = ["cards", "accordion", "tabs", "steps", "columns"] as const;
export type Layout = (typeof LAYOUTS)[number];

export function isLayout(name: string): name is Layout {
    return (LAYOUTS as readonly string[]).includes(name);
}

function lineAttr(el: Element, name: string): number | null {
    const value = el.getAttribute(name);
    if (value === null || !/^\s*\d+\s*$/.test(value)) return null;
    return Number.parseInt(value, 10);
}

function hasRange(el: Element): boolean {
    return el.hasAttribute("data-source-start") && el.hasAttribute("data-source-end");
}

/** File and lines of the nearest block at or above the element; none without a file. */
export function sourceInfo(el: Element): SourceInfo | null {
    let block: Element | null = el;
    while (block && !hasRange(block)) block = block.parentElement;
    if (!block) return null;
    const start = lineAttr(block, "data-source-start");
    const end = lineAttr(block, "data-source-end");
    const file = block.closest("[data-source-file]")?.getAttribute("data-source-file");
    if (start === null || end === null || !file) return null;
    const info: SourceInfo = { file, start, end };
    const imagePath = block.getAttribute("data-source-image");
    if (imagePath) info.imagePath = imagePath;
    return info;
}

/** True when, walking up, an image's source attribute comes before a block's line range. */
export function insideImage(el: Element): boolean {
    for (let cur: Element | null = el; cur; cur = cur.parentElement) {
        if (cur.hasAttribute("data-source-image")) return true;
        if (cur.hasAttribute("data-source-start")) return false;
    }
    return false;
}

/**
 * The lines of a heading's section: from the heading to the line before the next heading of the same
 * or a higher level among its following siblings; every sibling on the way moves the end forward.
 */
export function sectionRange(heading: Element): SourceInfo | null {
    const info = sourceInfo(heading);
    if (!info) return null;
    const level = headingLevel(heading);
    let end = info.end;
    for (let sib = heading.nextElementSibling; sib; sib = sib.nextElementSibling) {
        if (isHeading(sib) && headingLevel(sib) <= level) {
            const next = lineAttr(sib, "data-source-start");
            if (next !== null && next - 1 >= info.start) end = next - 1;
            break;
        }
        const sibEnd = lineAttr(sib, "data-source-end");
        if (sibEnd !== null && sibEnd > end) end = sibEnd;
    }
    return { file: info.file, start: info.start, end };
}

export interface DirectiveFound {
    element: Element;
    name: string;
    source: SourceInfo;
}

function isContainerDirective(el: Element): boolean {
    return el.hasAttribute("data-directive-name") && el.getAttribute("data-directive-kind") === "container";
}

function directiveOf(el: Element): DirectiveFound | null {
    const source = sourceInfo(el);
    if (!source) return null;
    return { element: el, name: el.getAttribute("data-directive-name") ?? "", source };
}

function layoutDirectiveIn(el: Element): Element | null {
    if (isContainerDirective(el) && isLayout(el.getAttribute("data-directive-name") ?? "")) return el;
    for (const inner of Array.from(el.querySelectorAll("[data-directive-name]"))) {
        if (isContainerDirective(inner) && isLayout(inner.getAttribute("data-directive-name") ?? "")) {
            return inner;
        }
    }
    return null;
}

/**
 * The container directive an element belongs to; for a heading without one, the first layout
 * directive among its following siblings up to the next heading of the same or a higher level.
 */
export function findDirective(el: Element): DirectiveFound | null {
    for (let cur: Element | null = el; cur; cur = cur.parentElement) {
        if (isContainerDirective(cur)) return directiveOf(cur);
    }
    if (!isHeading(el)) return null;
    const level = headingLevel(el);
    for (let sib = el.nextElementSibling; sib; sib = sib.nextElementSibling) {
        if (isHeading(sib) && headingLevel(sib) <= level) break;
        const found = layoutDirectiveIn(sib);
        if (found) return directiveOf(found);
    }
    return null;
}
