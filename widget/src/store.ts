// The widget's one store: its state, the actions that change it and the reducer that applies them.
import { buildStops, sameDiff, type DiffStop } from "./diff/stops";
import { TOUR_OFF, type TourState } from "./settings";
import type { DiffResponse, DomElementAnchor, SourceInfo, Status, Thread, CommentThread } from "./types";

export type Popover =
    | { mode: "create"; element: Element; anchor: DomElementAnchor }
    | { mode: "view"; element: Element; commentIds: string[] }
    | { mode: "edit" | "edit-section" | "insert-image"; element: Element; sourceInfo: SourceInfo };

export type NotificationLevel = "error" | "info" | "success";

export interface Notification {
    id: string;
    level: NotificationLevel;
    title: string;
    message: string;
}

export const MAX_NOTIFICATIONS = 10;

export interface State {
    status: Status | null;
    connected: boolean;
    reviewMode: boolean;
    comments: CommentThread[];
    activeCommentId: string | null;
    highlightedElement: Element | null;
    showResolved: boolean;
    panelOpen: boolean;
    popover: Popover | null;
    notifications: Notification[];
    diff: DiffResponse | null;
    diffStops: DiffStop[];
    diffHydrated: boolean;
    activeDiffStop: number | null;
    tour: TourState;
    diffMarkersEnabled: boolean;
    commentMarkersEnabled: boolean;
}

export interface StoredSettings {
    tour: TourState;
    diffMarkersEnabled: boolean;
    commentMarkersEnabled: boolean;
}

export function initialState(settings: StoredSettings): State {
    return {
        status: null,
        connected: false,
        reviewMode: false,
        comments: [],
        activeCommentId: null,
        highlightedElement: null,
        showResolved: false,
        panelOpen: false,
        popover: null,
        notifications: [],
        diff: null,
        diffStops: [],
        diffHydrated: false,
        activeDiffStop: null,
        ...settings,
    };
}

export type Action =
    | { type: "SET_STATUS"; status: Status }
    | { type: "SET_CONNECTED"; connected: boolean }
    | { type: "TOGGLE_REVIEW_MODE" }
    | { type: "EXIT_REVIEW_MODE" }
    | { type: "SET_COMMENTS"; comments: Thread[] }
    | { type: "SELECT_ELEMENT"; element: Element; anchor: DomElementAnchor }
    | { type: "SET_ACTIVE_COMMENT"; id: string | null; element: Element | null }
    | { type: "TOGGLE_RESOLVED" }
    | { type: "OPEN_PANEL" }
    | { type: "CLOSE_PANEL" }
    | { type: "TOGGLE_PANEL" }
    | { type: "OPEN_POPOVER"; popover: Popover }
    | { type: "CLOSE_POPOVER" }
    | {
          type: "SELECT_ELEMENT_FOR_EDIT";
          element: Element;
          mode: "edit" | "edit-section" | "insert-image";
          sourceInfo: SourceInfo;
      }
    | { type: "ADD_NOTIFICATION"; notification: Notification }
    | { type: "REMOVE_NOTIFICATION"; id: string }
    | { type: "SET_DIFF"; diff: DiffResponse }
    | { type: "TOGGLE_DIFF_MARKERS" }
    | { type: "TOGGLE_COMMENT_MARKERS" }
    | { type: "START_TOUR"; index: number }
    | { type: "EXIT_TOUR" }
    | { type: "TOUR_GOTO"; index: number }
    | { type: "TOUR_NEXT" }
    | { type: "TOUR_PREV" }
    | { type: "OPEN_DIFF_POPOVER"; index: number }
    | { type: "CLOSE_DIFF_POPOVER" };

function withResolved(threads: Thread[]): CommentThread[] {
    return threads.map((thread) => ({ ...thread, resolved: thread.state === "resolved" }));
}

function clampIndex(index: number, count: number): number {
    return Math.max(0, Math.min(index, count - 1));
}

function tourAt(state: State, index: number): State {
    if (state.tour.mode !== "active") return state;
    const clamped = clampIndex(index, state.diffStops.length);
    return clamped === state.tour.index ? state : { ...state, tour: { ...state.tour, index: clamped } };
}

/**
 * A new diff: equal to the current one it changes nothing. A running tour ends when the first diff of
 * this page load names another head than the stored one, or when no stops are left; otherwise its
 * index is kept within the stops and it takes the new head.
 */
function setDiff(state: State, diff: DiffResponse): State {
    if (state.diffHydrated && sameDiff(state.diff, diff)) return state;
    const diffStops = buildStops(diff);
    let tour = state.tour;
    if (tour.mode === "active") {
        const moved = !state.diffHydrated && tour.headSha !== diff.headSha;
        tour =
            moved || diffStops.length === 0
                ? TOUR_OFF
                : { mode: "active", index: clampIndex(tour.index, diffStops.length), headSha: diff.headSha };
    }
    const activeDiffStop =
        state.activeDiffStop !== null && state.activeDiffStop < diffStops.length ? state.activeDiffStop : null;
    return { ...state, diff, diffStops, diffHydrated: true, tour, activeDiffStop };
}

function closePanel(state: State): State {
    return { ...state, panelOpen: false, activeCommentId: null, highlightedElement: null };
}

export function reducer(state: State, action: Action): State {
    switch (action.type) {
        case "SET_STATUS":
            return { ...state, status: action.status, connected: true };
        case "SET_CONNECTED":
            return { ...state, connected: action.connected };
        case "TOGGLE_REVIEW_MODE":
            return state.reviewMode
                ? { ...state, reviewMode: false, popover: null }
                : { ...state, reviewMode: true };
        case "EXIT_REVIEW_MODE":
            return { ...state, reviewMode: false, popover: null };
        case "SET_COMMENTS":
            return { ...state, comments: withResolved(action.comments) };
        case "SELECT_ELEMENT":
            return {
                ...state,
                popover: { mode: "create", element: action.element, anchor: action.anchor },
                activeDiffStop: null,
            };
        case "SET_ACTIVE_COMMENT":
            return { ...state, activeCommentId: action.id, highlightedElement: action.element };
        case "TOGGLE_RESOLVED":
            return { ...state, showResolved: !state.showResolved };
        case "OPEN_PANEL":
            return { ...state, panelOpen: true, popover: null };
        case "CLOSE_PANEL":
            return closePanel(state);
        case "TOGGLE_PANEL":
            return state.panelOpen ? closePanel(state) : { ...state, panelOpen: true, popover: null };
        case "OPEN_POPOVER":
            return { ...state, popover: action.popover, activeDiffStop: null };
        case "CLOSE_POPOVER":
            return state.popover ? { ...state, popover: null } : state;
        case "SELECT_ELEMENT_FOR_EDIT":
            return {
                ...state,
                popover: { mode: action.mode, element: action.element, sourceInfo: action.sourceInfo },
                activeDiffStop: null,
            };
        case "ADD_NOTIFICATION":
            return { ...state, notifications: [...state.notifications, action.notification].slice(-MAX_NOTIFICATIONS) };
        case "REMOVE_NOTIFICATION":
            return { ...state, notifications: state.notifications.filter((n) => n.id !== action.id) };
        case "SET_DIFF":
            return setDiff(state, action.diff);
        case "TOGGLE_DIFF_MARKERS":
            return { ...state, diffMarkersEnabled: !state.diffMarkersEnabled };
        case "TOGGLE_COMMENT_MARKERS":
            return { ...state, commentMarkersEnabled: !state.commentMarkersEnabled };
        case "START_TOUR":
            if (state.diffStops.length === 0) return state;
            return {
                ...state,
                tour: {
                    mode: "active",
                    index: clampIndex(action.index, state.diffStops.length),
                    headSha: state.diff?.headSha ?? null,
                },
                activeDiffStop: null,
            };
        case "EXIT_TOUR":
            return state.tour.mode === "off" ? state : { ...state, tour: TOUR_OFF };
        case "TOUR_GOTO":
            return tourAt(state, action.index);
        case "TOUR_NEXT":
            return state.tour.mode === "active" ? tourAt(state, state.tour.index + 1) : state;
        case "TOUR_PREV":
            return state.tour.mode === "active" ? tourAt(state, state.tour.index - 1) : state;
        case "OPEN_DIFF_POPOVER":
            if (action.index < 0 || action.index >= state.diffStops.length) return state;
            return { ...state, activeDiffStop: action.index, popover: null };
        case "CLOSE_DIFF_POPOVER":
            return state.activeDiffStop === null ? state : { ...state, activeDiffStop: null };
        default:
            return state;
    }
}

/** The notification for a failure or a message; its id is a random UUID where the browser has one. */
export function makeNotification(level: NotificationLevel, title: string, detail?: unknown): Notification {
    let message = "Unknown error";
    if (detail instanceof Error && detail.message) message = detail.message;
    else if (typeof detail === "string" && detail) message = detail;
    const id =
        typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
            ? crypto.randomUUID()
            : `n${Date.now()}${Math.random()}`;
    return { id, level, title, message };
}
