// The branch's changes as stops of a tour: their order, status, page element and displayed lines.
import { tagOf } from "../page/elements";
import type { DiffHunk, DiffResponse, FileStatus } from "../types";

export type StopStatus = "added" | "deleted" | "modified";

export interface DiffStop {
    file: string;
    hunkIndex: number;
    status: FileStatus;
    hunk: DiffHunk;
}

/** Every hunk is one stop: files by path in locale order, each file's hunks by their new start. */
export function buildStops(diff: DiffResponse | null): DiffStop[] {
    if (!diff) return [];
    const files = [...diff.files].sort((a, b) => a.path.localeCompare(b.path));
    return files.flatMap((file) =>
        file.hunks
            .map((hunk, hunkIndex) => ({ file: file.path, hunkIndex, status: file.status, hunk }))
            .sort((a, b) => a.hunk.newStart - b.hunk.newStart),
    );
}

export function stopStatus(stop: DiffStop): StopStatus {
    const { oldText, newText } = stop.hunk;
    if (newText && !oldText) return "added";
    if (oldText && !newText) return "deleted";
    if (stop.status === "added" || stop.status === "untracked") return "added";
    if (stop.status === "deleted") return "deleted";
    return "modified";
}

function sameHunk(a: DiffHunk, b: DiffHunk): boolean {
    return (
        a.changedNewStart === b.changedNewStart &&
        a.changedNewLines === b.changedNewLines &&
        a.oldText === b.oldText &&
        a.newText === b.newText
    );
}

/** Whether a new diff shows the same changes as the current one. */
export function sameDiff(a: DiffResponse | null, b: DiffResponse | null): boolean {
    if (!a || !b) return a === b;
    if (a.headSha !== b.headSha || a.files.length !== b.files.length) return false;
    return a.files.every((file, i) => {
        const other = b.files[i]!;
        return (
            file.path === other.path &&
            file.status === other.status &&
            file.hunks.length === other.hunks.length &&
            file.hunks.every((hunk, j) => sameHunk(hunk, other.hunks[j]!))
        );
    });
}

/** The lines a change marks on the page: from its changed start, at least one line. */
export function changedLines(hunk: DiffHunk): [number, number] {
    const start = hunk.changedNewStart;
    return [start, start + Math.max(hunk.changedNewLines, 1) - 1];
}

/** The change's line range as shown: "newStart–last line". */
export function lineRangeLabel(hunk: DiffHunk): string {
    return `${hunk.newStart}–${hunk.newStart + Math.max(1, hunk.newLines) - 1}`;
}

export interface ChangeLine {
    sign: " " | "−" | "+";
    text: string;
}

function splitLines(text: string): string[] {
    return text === "" ? [] : text.split("\n");
}

/** Old and new text walked side by side: equal lines once as context, others as removed and added. */
export function changeLines(hunk: DiffHunk): ChangeLine[] {
    const old = splitLines(hunk.oldText);
    const now = splitLines(hunk.newText);
    const lines: ChangeLine[] = [];
    for (let i = 0; i < Math.max(old.length, now.length); i++) {
        if (i < old.length && i < now.length && old[i] === now[i]) {
            lines.push({ sign: " ", text: old[i]! });
            continue;
        }
        if (i < old.length) lines.push({ sign: "−", text: old[i]! });
        if (i < now.length) lines.push({ sign: "+", text: now[i]! });
    }
    return lines;
}

const SKIPPED_INLINE = new Set(
    ("A ABBR B BDI BDO CITE CODE DEL DFN EM I INS KBD MARK Q RP RT RUBY S SAMP SMALL SPAN STRONG SUB SUP " +
        "TIME U VAR WBR").split(" "),
);

function lineOf(el: Element, name: string): number {
    return Number.parseInt(el.getAttribute(name) ?? "", 10);
}

function depthBelow(el: Element, top: Element): number {
    let depth = 0;
    for (let cur: Element | null = el; cur && cur !== top; cur = cur.parentElement) depth++;
    return depth;
}

/** The page element of a stop: the deepest, then narrowest, then first block of its file over its lines. */
export function stopElement(doc: Document, stop: DiffStop): Element | null {
    const fileEl = Array.from(doc.querySelectorAll("[data-source-file]")).find(
        (el) => el.getAttribute("data-source-file") === stop.file,
    );
    if (!fileEl) return null;
    const [from, to] = changedLines(stop.hunk);
    let best: { el: Element; depth: number; span: number } | null = null;
    const blocks = [fileEl, ...Array.from(fileEl.querySelectorAll("[data-source-start][data-source-end]"))];
    for (const el of blocks) {
        if (SKIPPED_INLINE.has(tagOf(el))) continue;
        const start = lineOf(el, "data-source-start");
        const end = lineOf(el, "data-source-end");
        if (Number.isNaN(start) || Number.isNaN(end) || start > to || end < from) continue;
        const depth = depthBelow(el, fileEl);
        const span = end - start;
        if (!best || depth > best.depth || (depth === best.depth && span < best.span)) best = { el, depth, span };
    }
    return best?.el ?? null;
}

/** The page that renders a changed file, by the "docs/" rule; null when none can be inferred. */
export function inferPage(path: string): string | null {
    const bare = path.replace(/\.(md|mdx|markdown)$/iu, "");
    let at: number;
    if (bare.startsWith("docs/")) at = 0;
    else {
        const inner = bare.indexOf("/docs/");
        if (inner < 0) return null;
        at = inner + 1;
    }
    const rest = bare.slice(at + "docs/".length);
    return rest === "index" ? "/docs/" : "/docs/" + rest;
}
