// Hooks shared by the widget's components: following the page's layout, outside presses, Escape.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { insideWidget } from "../page/elements";
import type { Controller } from "./controller";

/** Re-renders once per animation frame after a scroll (of any element) or a resize while active. */
export function useLayoutTick(win: Window, active: boolean): number {
    const [tick, setTick] = useState(0);
    useEffect(() => {
        if (!active) return undefined;
        let frame = 0;
        const schedule = () => {
            if (frame) return;
            frame = win.requestAnimationFrame(() => {
                frame = 0;
                setTick((n) => n + 1);
            });
        };
        win.addEventListener("scroll", schedule, true);
        win.addEventListener("resize", schedule);
        return () => {
            win.removeEventListener("scroll", schedule, true);
            win.removeEventListener("resize", schedule);
            if (frame) win.cancelAnimationFrame(frame);
        };
    }, [win, active]);
    return tick;
}

/**
 * Calls `onOutside` for a press on the page outside the widget. The press that opened the thing is
 * not counted: listening starts after the event that opened it.
 */
export function useOutsidePress(win: Window, active: boolean, onOutside: () => void): void {
    const latest = useRef(onOutside);
    latest.current = onOutside;
    useEffect(() => {
        if (!active) return undefined;
        const onPress = (event: PointerEvent) => {
            if (!insideWidget(event.target as Node)) latest.current();
        };
        const timer = win.setTimeout(() => win.document.addEventListener("pointerdown", onPress, true), 0);
        return () => {
            win.clearTimeout(timer);
            win.document.removeEventListener("pointerdown", onPress, true);
        };
    }, [win, active]);
}

/**
 * Claims the Escape key while active; the newest claim gets it first. The claim is laid as the thing
 * shows, so that an Escape pressed at once closes it.
 */
export function useEscapeClaim(ctl: Controller, active: boolean, onEscape: () => void): void {
    const latest = useRef(onEscape);
    latest.current = onEscape;
    useLayoutEffect(() => (active ? ctl.escape.claim(() => latest.current()) : undefined), [ctl, active]);
}

export function viewport(win: Window): { width: number; height: number } {
    return { width: win.innerWidth, height: win.innerHeight };
}

/** An element's box on screen, or null when it has left the page. */
export function rectOf(el: Element | null): DOMRect | null {
    if (!el || !el.isConnected) return null;
    return el.getBoundingClientRect();
}
