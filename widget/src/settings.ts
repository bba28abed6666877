// The three settings the widget keeps in the browser's local storage; storage failures are ignored.

export const DIFF_MARKERS_KEY = "tarvic-overlay-diff-markers-enabled";
export const COMMENT_MARKERS_KEY = "tarvic-overlay-comment-markers-enabled";
export const TOUR_KEY = "tarvic-overlay-tour-state";

export type TourState = { mode: "off" } | { mode: "active"; index: number; headSha: string | null };

export const TOUR_OFF: TourState = { mode: "off" };

function read(storage: Storage | null, key: string): string | null {
    try {
        return storage?.getItem(key) ?? null;
    } catch {
        return null;
    }
}

/** A switch's stored value: only the text "false" turns it off. */
export function readSwitch(storage: Storage | null, key: string): boolean {
    return read(storage, key) !== "false";
}

export function writeSwitch(storage: Storage | null, key: string, on: boolean): void {
    try {
        storage?.setItem(key, on ? "true" : "false");
    } catch {
        // the switch still works for this page
    }
}

/** A stored tour counts when its mode is "active" and its index a number. */
export function readTour(storage: Storage | null): TourState {
    const text = read(storage, TOUR_KEY);
    if (text === null) return TOUR_OFF;
    try {
        const value: unknown = JSON.parse(text);
        if (!value || typeof value !== "object") return TOUR_OFF;
        const { mode, index, headSha } = value as Record<string, unknown>;
        if (mode !== "active" || typeof index !== "number" || !Number.isInteger(index) || index < 0) {
            return TOUR_OFF;
        }
        return { mode: "active", index, headSha: typeof headSha === "string" ? headSha : null };
    } catch {
        return TOUR_OFF;
    }
}

export function writeTour(storage: Storage | null, tour: TourState): void {
    try {
        if (tour.mode === "off") storage?.removeItem(TOUR_KEY);
        else storage?.setItem(TOUR_KEY, JSON.stringify(tour));
    } catch {
        // the tour still runs on this page
    }
}

/** The page's local storage, or none when the browser refuses it. */
export function pageStorage(win: Window): Storage | null {
    try {
        return win.localStorage;
    } catch {
        return null;
    }
}
