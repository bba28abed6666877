// Wrapping character ranges of an element's text in mark elements, and taking the marks out again.

function textNodes(el: Element): Text[] {
    const doc = el.ownerDocument;
    const walker = doc.createTreeWalker(el, 4 /* NodeFilter.SHOW_TEXT */);
    const nodes: Text[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
    return nodes;
}

/** The element's text content as the offsets count it: all its text nodes in document order. */
export function textOf(el: Element): string {
    return textNodes(el)
        .map((node) => node.data)
        .join("");
}

/**
 * Wraps the characters start..end (end excluded) of the element's text in marks made by `make`.
 * Text nodes are split at the ends so that only the range is wrapped. Returns the marks made.
 */
export function wrapRange(el: Element, start: number, end: number, make: () => HTMLElement): HTMLElement[] {
    const marks: HTMLElement[] = [];
    if (end <= start) return marks;
    let pos = 0;
    for (let node of textNodes(el)) {
        const nodeStart = pos;
        const nodeEnd = pos + node.data.length;
        pos = nodeEnd;
        if (nodeEnd <= start || node.data.length === 0) continue;
        if (nodeStart >= end) break;
        if (start > nodeStart) node = node.splitText(start - nodeStart);
        const from = Math.max(start, nodeStart);
        if (end < nodeEnd) node.splitText(end - from);
        const mark = make();
        node.parentNode!.insertBefore(mark, node);
        mark.appendChild(node);
        marks.push(mark);
    }
    return marks;
}

/** Replaces every mark matching the selector inside `root` by its content and joins the text again. */
export function unwrapMarks(root: ParentNode, selector: string): void {
    const parents = new Set<Node>();
    for (const mark of Array.from(root.querySelectorAll(selector))) {
        const parent = mark.parentNode;
        if (!parent) continue;
        while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
        parent.removeChild(mark);
        parents.add(parent);
    }
    for (const parent of parents) parent.normalize();
}

/** Offset of a boundary point (node, offset) in the element's text content. */
export function textOffset(el: Element, node: Node, offset: number): number {
    const range = el.ownerDocument.createRange();
    range.setStart(el, 0);
    range.setEnd(node, offset);
    return range.toString().length;
}
