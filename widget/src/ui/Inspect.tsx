// Inspect mode: outlining the commentable element under the pointer, clicks and selections on it.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { buildAnchor, insideWidget, resolveTarget, tagOf } from "../page/elements";
import { findImageTarget, type ImageTarget } from "../page/images";
import { commentableSelection } from "../page/selection";
import { sourceInfo } from "../page/source";
import { openThreadsOn, useWidget, type WidgetValue } from "./context";
import { rectOf, useLayoutTick } from "./hooks";
import { AMBER } from "./styles";

const REPLACED = new Set("IMG VIDEO CANVAS SVG IFRAME AUDIO OBJECT EMBED INPUT BR HR".split(" "));
const CLICK_SLOP = 5;
const CURSOR_STYLE_ID = "tarvic-inspect-cursor";

/** Outlines a page element in its own style; returns the function that puts the style back. */
function outline(el: Element): () => void {
    const style = (el as HTMLElement).style;
    if (!style) return () => {};
    if (REPLACED.has(tagOf(el))) {
        const previous = style.outline;
        style.outline = `2px solid ${AMBER}`;
        return () => {
            style.outline = previous;
        };
    }
    const previous = style.boxShadow;
    const own = el.ownerDocument.defaultView?.getComputedStyle(el).boxShadow;
    style.boxShadow = `inset 0 0 0 2px ${AMBER}` + (own && own !== "none" ? `, ${own}` : "");
    return () => {
        style.boxShadow = previous;
    };
}

function setCrosshair(doc: Document, on: boolean): void {
    const existing = doc.getElementById(CURSOR_STYLE_ID);
    if (!on) return existing?.remove();
    if (existing) return;
    const style = doc.createElement("style");
    style.id = CURSOR_STYLE_ID;
    style.textContent = "html, html * { cursor: crosshair !important; }";
    (doc.head ?? doc.documentElement).appendChild(style);
}

// The label's height: its line height in the styles.
const TAG_LABEL_HEIGHT = 16;

export function startCommentOn(value: WidgetValue, element: Element, range?: Range | null): void {
    const selection = range ? commentableSelection(range) : null;
    const part = selection && selection.element === element ? selection.part : undefined;
    const anchor = buildAnchor(element, value.ctl.pagePath(), part);
    value.ctl.startComment(element, anchor, openThreadsOn(value, element).map((t) => t.id));
}

export interface InspectProps {
    openMenu: (element: Element, x: number, y: number) => void;
    imageTarget: ImageTarget | null;
    setImageTarget: (target: ImageTarget | null) => void;
    imageBusy: boolean;
}

/** The page listeners of inspect mode, and the tag label of the outlined element. */
export function Inspect(props: InspectProps) {
    const value = useWidget();
    const { ctl, state } = value;
    const [hovered, setHovered] = useState<Element | null>(null);
    const latest = useRef({ value, props });
    latest.current = { value, props };
    const zoneActive = (state.status?.doc_roots.length ?? 0) > 0 && !state.popover;

    // Laid as inspect mode starts, so that the first pointer move or click in it is not lost.
    useLayoutEffect(() => {
        const doc = ctl.doc;
        setCrosshair(doc, true);
        let down: { x: number; y: number } | null = null;
        let moved = false;
        const onMove = (event: PointerEvent) => {
            const target = event.target as Element;
            if (insideWidget(target)) return;
            const { props: p } = latest.current;
            if (!p.imageBusy) {
                const image = zoneActive ? findImageTarget(target, ctl.win.location.origin) : null;
                if (image?.element !== p.imageTarget?.element) p.setImageTarget(image);
                if (image) return setHovered(null);
            }
            setHovered(resolveTarget(target));
        };
        const onDown = (event: PointerEvent) => {
            if (insideWidget(event.target as Node)) return;
            down = { x: event.clientX, y: event.clientY };
            moved = false;
        };
        const onUp = (event: PointerEvent) => {
            if (!down || insideWidget(event.target as Node)) return;
            moved = Math.abs(event.clientX - down.x) > CLICK_SLOP || Math.abs(event.clientY - down.y) > CLICK_SLOP;
            if (!moved) return;
            const selection = ctl.win.getSelection();
            const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
            const found = commentableSelection(range);
            if (found) startCommentOn(latest.current.value, found.element, range);
        };
        const onClick = (event: MouseEvent) => {
            if (insideWidget(event.target as Node) || moved) return;
            const element = resolveTarget(event.target as Node);
            if (!element) return;
            event.preventDefault();
            event.stopPropagation();
            const { value: v, props: p } = latest.current;
            if ((v.state.status?.doc_roots.length ?? 0) > 0 && sourceInfo(element)) {
                p.openMenu(element, event.clientX, event.clientY);
            } else startCommentOn(v, element);
        };
        doc.addEventListener("pointermove", onMove, true);
        doc.addEventListener("pointerdown", onDown, true);
        doc.addEventListener("pointerup", onUp, true);
        doc.addEventListener("click", onClick, true);
        return () => {
            setCrosshair(doc, false);
            doc.removeEventListener("pointermove", onMove, true);
            doc.removeEventListener("pointerdown", onDown, true);
            doc.removeEventListener("pointerup", onUp, true);
            doc.removeEventListener("click", onClick, true);
            latest.current.props.setImageTarget(null);
        };
    }, [ctl, zoneActive]);

    useEffect(() => (hovered ? outline(hovered) : undefined), [hovered]);
    useLayoutTick(ctl.win, hovered !== null);
    const rect = rectOf(hovered);
    if (!hovered || !rect) return null;
    // Outside the element, above its top left corner (below it at the top of the view), so that
    // the element's own text stays readable.
    const above = rect.top >= TAG_LABEL_HEIGHT + 2;
    const top = above ? rect.top - TAG_LABEL_HEIGHT - 2 : rect.bottom + 2;
    return (
        <div class="tag-label" style={{ left: `${Math.max(0, rect.left)}px`, top: `${top}px` }}>
            {`<${hovered.tagName.toLowerCase()}>`}
        </div>
    );
}
