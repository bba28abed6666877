// The inspect-mode menu of a block with source lines: comment, edit, images, sections and layouts.
import { useEffect, useRef, useState } from "preact/hooks";
import { menuPosition, SUBMENU_WIDTH, submenuLeft } from "../geometry";
import { applyLayout, layoutsForDirective, layoutsForSection, renameDirective, unwrapDirective } from "../markdown";
import { isHeading } from "../page/elements";
import { findDirective, insideImage, isLayout, type Layout, LAYOUTS, sectionRange, sourceInfo } from "../page/source";
import type { SourceInfo } from "../types";
import { useWidget } from "./context";
import { useEscapeClaim, useOutsidePress, viewport } from "./hooks";
import { startCommentOn } from "./Inspect";

export interface MenuRequest {
    element: Element;
    x: number;
    y: number;
}

type Submenu = "apply" | "change" | null;

function title(layout: string): string {
    return layout.charAt(0).toUpperCase() + layout.slice(1);
}

/** Layouts that fit, read from the source: null while being determined; none after a failed read. */
function useCompatible(source: SourceInfo | null, forDirective: boolean): Layout[] | null {
    const { ctl } = useWidget();
    const [layouts, setLayouts] = useState<Layout[] | null>(source ? null : []);
    useEffect(() => {
        if (!source) return undefined;
        let live = true;
        ctl.api.readLines(source.file, source.start, source.end).then(
            ({ content }) => live && setLayouts(forDirective ? layoutsForDirective(content) : layoutsForSection(content)),
            () => live && setLayouts([]),
        );
        return () => {
            live = false;
        };
    }, [source?.file, source?.start, source?.end, forDirective]);
    return layouts;
}

export function ActionMenu({ request, close }: { request: MenuRequest; close: () => void }) {
    const value = useWidget();
    const { ctl } = value;
    const { element } = request;
    const [submenu, setSubmenu] = useState<Submenu>(null);
    const ref = useRef<HTMLDivElement>(null);
    useEscapeClaim(ctl, true, () => (submenu ? setSubmenu(null) : close()));
    useOutsidePress(ctl.win, true, close);
    useEffect(() => {
        ctl.win.addEventListener("scroll", close, true);
        ctl.win.addEventListener("resize", close);
        return () => {
            ctl.win.removeEventListener("scroll", close, true);
            ctl.win.removeEventListener("resize", close);
        };
    }, [ctl]);

    const source = sourceInfo(element)!;
    const heading = isHeading(element);
    const inImage = insideImage(element);
    const directive = findDirective(element);
    const layoutDirective = directive && isLayout(directive.name) ? directive : null;
    const section = heading ? sectionRange(element) : null;
    const compatSource = layoutDirective ? layoutDirective.source : heading && !directive ? section : null;
    const compatible = useCompatible(compatSource, layoutDirective !== null);
    const current = layoutDirective?.name ?? null;

    const run = (action: () => void) => () => {
        close();
        action();
    };
    const edit = (mode: "edit" | "edit-section" | "insert-image", info: SourceInfo) =>
        run(() => ctl.dispatch({ type: "SELECT_ELEMENT_FOR_EDIT", element, mode, sourceInfo: info }));

    const applyTo = (layout: Layout) =>
        run(() => void ctl.rewrite(section!, "Couldn't apply layout", (text) => applyLayout(text, layout)));
    const changeTo = (layout: Layout) =>
        run(() => {
            void ctl.rewrite(layoutDirective!.source, "Couldn't change layout", (text) => {
                const renamed = renameDirective(text, layout);
                if (renamed === null) console.warn("[tarvic] Could not parse directive fence, change-display aborted.");
                return renamed;
            });
        });
    const unwrap = run(() => {
        void ctl.rewrite(layoutDirective!.source, "Couldn't unwrap directive", (text) => {
            const unwrapped = unwrapDirective(text);
            if (unwrapped === null) console.warn("[tarvic] Could not parse directive fences, unwrap aborted.");
            return unwrapped;
        });
    });
    const removeSection = run(() => void ctl.overwrite(section!, "", "Couldn't delete section"));

    const view = viewport(ctl.win);
    const at = menuPosition(request.x, request.y, view);
    const menuBox = ref.current?.getBoundingClientRect();
    const subLeft = submenuLeft({ left: at.left, right: at.left + (menuBox?.width ?? 220) }, view);
    const showApply = heading && !directive && (compatible === null || compatible.length > 0);
    const showChange = layoutDirective && (compatible === null || compatible.some((l) => l !== current));

    return (
        <>
            <div ref={ref} class="action-menu card" style={{ left: `${at.left}px`, top: `${at.top}px` }} role="menu">
                <button class="menu-item" onClick={run(() => startCommentOn(value, element))}>
                    Add comment
                </button>
                {!inImage && (
                    <button class="menu-item" onClick={edit("edit", source)}>
                        Edit
                    </button>
                )}
                {heading && section && (
                    <button class="menu-item" onClick={edit("edit-section", section)}>
                        Edit section
                    </button>
                )}
                {showApply && section && (
                    <button class="menu-item" onClick={() => setSubmenu(submenu === "apply" ? null : "apply")}>
                        Apply layout ›
                    </button>
                )}
                {!inImage && (
                    <button class="menu-item" onClick={edit("insert-image", source)}>
                        Insert image
                    </button>
                )}
                {heading && section && (
                    <>
                        <div class="menu-divider" />
                        <button class="menu-item danger" onClick={removeSection}>
                            Delete section
                        </button>
                    </>
                )}
                {layoutDirective && (
                    <>
                        <div class="menu-divider">{":::" + layoutDirective.name}</div>
                        {showChange && (
                            <button class="menu-item" onClick={() => setSubmenu(submenu === "change" ? null : "change")}>
                                Change layout ›
                            </button>
                        )}
                        <button class="menu-item" onClick={unwrap}>
                            Unwrap layout
                        </button>
                    </>
                )}
            </div>
            {submenu && (
                <div
                    class="submenu card"
                    style={{ left: `${subLeft}px`, top: `${at.top}px`, width: `${SUBMENU_WIDTH}px` }}
                    role="menu"
                >
                    {compatible === null ? (
                        <div class="menu-item dim">Checking…</div>
                    ) : (
                        LAYOUTS.map((layout) => (
                            <button
                                key={layout}
                                class="menu-item"
                                disabled={layout === current || !compatible.includes(layout)}
                                onClick={submenu === "apply" ? applyTo(layout) : changeTo(layout)}
                            >
                                {title(layout)}
                            </button>
                        ))
                    )}
                </div>
            )}
        </>
    );
}
