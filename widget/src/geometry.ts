// Where the widget draws things next to page elements: popovers, badges, buttons and menus.

export interface Rect {
    top: number;
    bottom: number;
    left: number;
    right: number;
}

export interface Viewport {
    width: number;
    height: number;
}

export const GAP = 6;
export const MARGIN = 12;
export const MIN_POPOVER_HEIGHT = 180;

export type Side = "below" | "above" | "right" | "left";

export interface Placement {
    side: Side;
    left: number;
    /** Distance of the popover's top from the window's top (below, right, left). */
    top?: number;
    /** Distance of the popover's bottom from the window's bottom (above). */
    bottom?: number;
    maxHeight: number;
}

function clamp(value: number, low: number, high: number): number {
    return Math.max(low, Math.min(value, high));
}

/**
 * Chooses the side with the most room, preferring one where the popover fits whole, and in ties below,
 * above, right, left in that order. `height` is the popover's current height when known.
 */
export function placePopover(el: Rect, width: number, height: number | null, view: Viewport): Placement {
    const h = Math.min(height ?? 300, 500);
    const space: Record<Side, number> = {
        below: view.height - el.bottom - GAP,
        above: el.top - GAP,
        right: view.width - el.right - GAP,
        left: el.left - GAP,
    };
    const scores: [Side, number][] = [
        ["below", space.below + 4 + (space.below >= h ? 1000 : 0)],
        ["above", space.above + 3 + (space.above >= h ? 1000 : 0)],
        ["right", space.right + 2 + (space.right >= width + MARGIN ? 1000 : 0)],
        ["left", space.left + 1 + (space.left >= width + MARGIN ? 1000 : 0)],
    ];
    let [side, best] = scores[0]!;
    for (const [candidate, score] of scores) {
        if (score > best) [side, best] = [candidate, score];
    }
    if (side === "below" || side === "above") {
        const left = clamp(el.left, MARGIN, view.width - width - MARGIN);
        const maxHeight = Math.max(MIN_POPOVER_HEIGHT, space[side] - MARGIN);
        return side === "below"
            ? { side, left, top: el.bottom + GAP, maxHeight }
            : { side, left, bottom: view.height - el.top + GAP, maxHeight };
    }
    const left = side === "right" ? el.right + GAP : Math.max(MARGIN, el.left - width - GAP);
    const top = clamp(el.top, MARGIN, view.height - MIN_POPOVER_HEIGHT);
    return { side, left, top, maxHeight: Math.max(MIN_POPOVER_HEIGHT, view.height - el.top - MARGIN) };
}

/** A comment badge's corner: 4 px above the element and 4 px left of its right edge, kept in view. */
export function badgePosition(el: Rect, view: Viewport): { left: number; top: number } | null {
    if (el.top < -10 || el.top > view.height || el.right < 0 || el.right > view.width) return null;
    return { left: Math.min(el.right - 4, view.width - 40), top: Math.max(2, el.top - 4) };
}

export const SELECTION_BUTTON_SIZE = 28;

/** The comment button beside a selection's last line: right of it, else left, always 8 px inside. */
export function selectionButtonPosition(line: Rect, view: Viewport): { left: number; top: number } {
    const size = SELECTION_BUTTON_SIZE;
    let left = line.right + GAP;
    if (left + size > view.width - 8) left = line.left - GAP - size;
    left = clamp(left, 8, view.width - 8 - size);
    const middle = (line.top + line.bottom) / 2;
    return { left, top: clamp(middle - size / 2, 8, view.height - 8 - size) };
}

export const MENU_WIDTH = 220;
export const SUBMENU_WIDTH = 180;

/** The action menu at the pointer, moved in so that it stays in the window. */
export function menuPosition(x: number, y: number, view: Viewport): { left: number; top: number } {
    return { left: Math.min(x, view.width - 232), top: Math.min(y, view.height - 240) };
}

/** The submenu opens right of the menu, or left of it when it would not fit. */
export function submenuLeft(menu: { left: number; right: number }, view: Viewport): number {
    return menu.right + 4 + SUBMENU_WIDTH + MARGIN > view.width
        ? menu.left - 4 - SUBMENU_WIDTH
        : menu.right + 4;
}
