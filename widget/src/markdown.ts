// Markdown transforms behind the layout actions, on offsets that the parser reports into the text.
import type { ContainerDirective } from "mdast-util-directive";
import { directiveFromMarkdown } from "mdast-util-directive";
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { directive } from "micromark-extension-directive";
import { gfm } from "micromark-extension-gfm";
import type { Heading, Root, RootContent } from "mdast";
import type { Layout } from "./page/source";
import { LAYOUTS } from "./page/source";

export function parseMarkdown(text: string): Root {
    return fromMarkdown(text, {
        extensions: [gfm(), directive()],
        mdastExtensions: [gfmFromMarkdown(), directiveFromMarkdown()],
    });
}

function startOf(node: { position?: { start: { offset?: number } } }): number {
    return node.position?.start.offset ?? 0;
}

function endOf(node: { position?: { end: { offset?: number } } }): number {
    return node.position?.end.offset ?? 0;
}

function firstContainer(root: Root): ContainerDirective | null {
    for (const node of root.children) if (node.type === "containerDirective") return node;
    return null;
}

/** The directive's children without the label, which lives on its fence line. */
function bodyChildren(node: ContainerDirective): RootContent[] {
    return node.children.filter((child) => !(child.type === "paragraph" && child.data?.directiveLabel));
}

/** Offset of the directive's name: after its run of colons (three or more) on the fence line. */
function nameOffset(text: string, node: ContainerDirective): number | null {
    let at = startOf(node);
    while (text[at] === ":") at++;
    if (at - startOf(node) < 3 || !text.startsWith(node.name, at)) return null;
    return at;
}

function renameAt(text: string, node: ContainerDirective, name: string): string | null {
    const at = nameOffset(text, node);
    if (at === null) return null;
    return text.slice(0, at) + name + text.slice(at + node.name.length);
}

/** Gives the first top-level container directive a new name; null when there is none. */
export function renameDirective(text: string, name: string): string | null {
    const node = firstContainer(parseMarkdown(text));
    return node ? renameAt(text, node, name) : null;
}

/** Replaces the first top-level container directive by its content; null when there is none. */
export function unwrapDirective(text: string): string | null {
    const node = firstContainer(parseMarkdown(text));
    if (!node) return null;
    const children = bodyChildren(node);
    const inner = children.length === 0 ? "" : text.slice(startOf(children[0]!), endOf(children[children.length - 1]!));
    return text.slice(0, startOf(node)) + inner + text.slice(endOf(node));
}

/**
 * Puts a section's blocks after its heading into a layout directive. A section whose heading is
 * followed by one container directive only gets that directive renamed instead.
 */
export function applyLayout(text: string, layout: Layout): string {
    const blocks = parseMarkdown(text).children;
    const heading = blocks[0];
    if (!heading || heading.type !== "heading") return text;
    const following = blocks.slice(1);
    const only = following[0];
    if (following.length === 1 && only!.type === "containerDirective") {
        return renameAt(text, only as ContainerDirective, layout) ?? text;
    }
    const eol = text.includes("\r\n") ? "\r\n" : "\n";
    const headingEnd = endOf(heading);
    const from = following.length ? startOf(following[0]!) : headingEnd;
    const to = following.length ? endOf(following[following.length - 1]!) : headingEnd;
    const content = following.length ? text.slice(from, to) : "";
    return text.slice(0, headingEnd) + eol + eol + ":::" + layout + eol + content + eol + ":::" + text.slice(to);
}

const NEEDED_DEPTHS: Record<Layout, number[]> = {
    cards: [3],
    accordion: [3],
    tabs: [3],
    steps: [3],
    columns: [2, 3],
};

function layoutsForDepths(depths: Set<number>): Layout[] {
    return LAYOUTS.filter((layout) => NEEDED_DEPTHS[layout].some((depth) => depths.has(depth)));
}

function depthsOf(nodes: RootContent[]): Set<number> {
    return new Set(nodes.filter((n): n is Heading => n.type === "heading").map((n) => n.depth));
}

/** Layouts that fit a directive's text: by the headings among its first directive's children. */
export function layoutsForDirective(text: string): Layout[] {
    const node = firstContainer(parseMarkdown(text));
    return node ? layoutsForDepths(depthsOf(node.children)) : [];
}

/** Layouts that fit a section's text: by its top-level headings after the section's own heading. */
export function layoutsForSection(text: string): Layout[] {
    const blocks = parseMarkdown(text).children;
    const rest = blocks[0]?.type === "heading" ? blocks.slice(1) : blocks;
    return layoutsForDepths(depthsOf(rest));
}

/** An image name as typed, reduced to the bare name: no leading "/" or "images/", no extension. */
export function bareImageName(name: string): string {
    let bare = name.trim();
    if (bare.startsWith("/")) bare = bare.slice(1);
    if (bare.startsWith("images/")) bare = bare.slice("images/".length);
    const dot = bare.lastIndexOf(".");
    if (dot >= 0 && dot > bare.lastIndexOf("/")) bare = bare.slice(0, dot);
    return bare;
}

export function imageReference(name: string, alt: string): string {
    const bare = bareImageName(name);
    return `![${alt.trim() || bare}](/images/${bare})`;
}

/** The element's last line followed by the reference as a paragraph of its own. */
export function withImageAfter(lastLine: string, name: string, alt: string): string {
    return lastLine + "\n\n" + imageReference(name, alt);
}
