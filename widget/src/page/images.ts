// Images of the page that a dropped or pasted picture can replace, and how the server is told which.
import type { ReplaceDescriptor } from "../types";
import { insideWidget, tagOf } from "./elements";
import { sourceInfo } from "./source";

export const MIN_IMAGE_SIZE = 48;

export function withoutQuery(src: string): string {
    const at = src.indexOf("?");
    return at < 0 ? src : src.slice(0, at);
}

/**
 * The path of an image address that the server can resolve: not empty, not a data address, and an
 * absolute web address only on the page's own origin (then its path).
 */
export function usableImagePath(src: string | null, pageOrigin: string): string | null {
    if (!src) return null;
    const path = withoutQuery(src.trim());
    if (path === "" || /^data:/iu.test(path)) return null;
    if (/^[a-z][a-z0-9+.-]*:/iu.test(path) || path.startsWith("//")) {
        try {
            const url = new URL(path, pageOrigin);
            return url.origin === pageOrigin ? url.pathname : null;
        } catch {
            return null;
        }
    }
    return path;
}

export interface ImageTarget {
    /** The element the zone covers. */
    element: Element;
    imagePath: string;
    /** File and lines of the Markdown reference; absent for a plain image. */
    source?: { file: string; start: number; end: number };
}

function markdownTarget(node: Element): ImageTarget | null {
    for (let cur: Element | null = node; cur; cur = cur.parentElement) {
        if (!cur.hasAttribute("data-source-image")) continue;
        const info = sourceInfo(cur);
        if (!info?.imagePath) continue;
        const img = tagOf(cur) === "IMG" ? cur : (cur.querySelector("img") ?? cur);
        return { element: img, imagePath: info.imagePath, source: { file: info.file, start: info.start, end: info.end } };
    }
    return null;
}

function plainTarget(node: Element, pageOrigin: string): ImageTarget | null {
    for (let cur: Element | null = node; cur; cur = cur.parentElement) {
        if (tagOf(cur) !== "IMG") continue;
        const path = usableImagePath(cur.getAttribute("src"), pageOrigin);
        const rect = cur.getBoundingClientRect();
        if (!path || rect.width < MIN_IMAGE_SIZE || rect.height < MIN_IMAGE_SIZE) return null;
        return { element: cur, imagePath: path };
    }
    return null;
}

/** The image under the pointer that a picture can replace: a Markdown image first, else a plain one. */
export function findImageTarget(node: Element | null, pageOrigin: string): ImageTarget | null {
    if (!node || insideWidget(node)) return null;
    return markdownTarget(node) ?? plainTarget(node, pageOrigin);
}

export function replaceDescriptor(target: ImageTarget): ReplaceDescriptor {
    if (target.source) {
        const { file, start, end } = target.source;
        return { kind: "markdown", file, start, end, srcAsAuthored: withoutQuery(target.imagePath) };
    }
    return { kind: "raw", src: withoutQuery(target.imagePath) };
}

/** Points every image of the page shown from the old path at the new address. */
export function updateImageSources(doc: Document, oldPath: string, url: string): number {
    const origin = doc.location?.origin ?? "null";
    let count = 0;
    for (const img of Array.from(doc.getElementsByTagName("img"))) {
        if (insideWidget(img) || usableImagePath(img.getAttribute("src"), origin) !== oldPath) continue;
        img.setAttribute("src", url);
        count++;
    }
    return count;
}
