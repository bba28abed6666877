// The widget's root: the store, the connection and refresh rules, the keyboard and every layer.
import { useEffect, useLayoutEffect, useMemo, useReducer, useState } from "preact/hooks";
import type { Api } from "../api";
import { isTypingTarget, matchShortcut, tourKey, type ShortcutId } from "../keys";
import { findAnchoredElement } from "../page/elements";
import type { ImageTarget } from "../page/images";
import {
    COMMENT_MARKERS_KEY,
    DIFF_MARKERS_KEY,
    pageStorage,
    readSwitch,
    readTour,
    writeSwitch,
    writeTour,
} from "../settings";
import { type Action, initialState, reducer, type State } from "../store";
import type { CommentThread } from "../types";
import { ActionMenu, type MenuRequest } from "./ActionMenu";
import { OutlineBox } from "./common";
import { CreatePopoverView, ViewPopoverView } from "./CommentPopover";
import { useWidget, Widget } from "./context";
import { Controller } from "./controller";
import { DiffPopover, TourPanel, useDiffMarkers } from "./Diff";
import { DropZone } from "./DropZone";
import { EditPopoverView, InsertImagePopoverView } from "./EditPopover";
import { Inspect } from "./Inspect";
import { Launcher } from "./Launcher";
import { Markers } from "./Markers";
import { onPathChange } from "./navigation";
import { Notifications } from "./Notifications";
import { Panel } from "./Panel";
import { SelectionButton } from "./SelectionButton";

const REFRESH_MS = 5000;
const NAVIGATION_RELOAD_MS = 50;
const TOUR_SAVE_MS = 200;

function anchorsOf(doc: Document, comments: CommentThread[]): Map<string, Element | null> {
    const anchors = new Map<string, Element | null>();
    for (const thread of comments) {
        anchors.set(thread.id, thread.domAnchor ? findAnchoredElement(doc, thread.domAnchor) : null);
    }
    return anchors;
}

function take(event: Event): void {
    event.preventDefault();
    event.stopPropagation();
}

function shortcutAction(id: ShortcutId, state: State): Action | null {
    switch (id) {
        case "toggle-review":
            return { type: "TOGGLE_REVIEW_MODE" };
        case "toggle-comments":
            return { type: "TOGGLE_PANEL" };
        case "toggle-tour":
            if (state.tour.mode === "active") return { type: "EXIT_TOUR" };
            return state.diffStops.length > 0 ? { type: "START_TOUR", index: 0 } : null;
    }
}

/** The document-wide keys: shortcuts, Escape and the tour's keys. */
function keyHandler(ctl: Controller) {
    return (event: KeyboardEvent) => {
        const state = ctl.state;
        if (!state.connected) return;
        const shortcut = matchShortcut(event);
        if (shortcut) {
            take(event);
            const action = shortcutAction(shortcut, state);
            if (action) ctl.dispatch(action);
            return;
        }
        const touring = state.tour.mode === "active";
        if (event.key === "Escape") {
            if (ctl.escape.handle()) return take(event);
            if (touring) ctl.dispatch({ type: "EXIT_TOUR" });
            if (state.reviewMode) ctl.dispatch({ type: "EXIT_REVIEW_MODE" });
            if (touring || state.reviewMode) take(event);
            return;
        }
        if (!touring || event.metaKey || event.ctrlKey || event.altKey) return;
        if (isTypingTarget(event.composedPath()[0] ?? event.target)) return;
        const key = tourKey(event.key);
        if (key === "next" || key === "prev") {
            take(event);
            ctl.dispatch({ type: key === "next" ? "TOUR_NEXT" : "TOUR_PREV" });
        }
    };
}

/**
 * Connection, refreshes and navigation: everything that runs once the status is known. Its listeners
 * are laid in the commit that shows the launcher, not after the next paint: a shortcut pressed as soon
 * as the launcher shows is not lost.
 */
function useConnection(ctl: Controller, connected: boolean, onPageChange: () => void): void {
    useEffect(() => {
        void ctl.connect();
    }, []);
    useLayoutEffect(() => {
        if (!connected) return undefined;
        const { win, doc } = ctl;
        void ctl.loadComments();
        void ctl.loadDiff();
        const refresh = win.setInterval(() => void ctl.loadComments(), REFRESH_MS);
        let reload = 0;
        const stopHistory = onPathChange(win, () => {
            ctl.dispatch({ type: "SET_COMMENTS", comments: [] });
            win.clearTimeout(reload);
            reload = win.setTimeout(() => void ctl.loadComments(), NAVIGATION_RELOAD_MS);
        });
        const onVisible = () => {
            if (doc.visibilityState === "visible") void ctl.loadDiff();
        };
        const onFocus = () => void ctl.loadDiff();
        doc.addEventListener("visibilitychange", onVisible);
        win.addEventListener("focus", onFocus);
        const onKey = keyHandler(ctl);
        doc.addEventListener("keydown", onKey, true);
        const stopObserving = ctl.observePage(onPageChange);
        return () => {
            win.clearInterval(refresh);
            win.clearTimeout(reload);
            stopHistory();
            doc.removeEventListener("visibilitychange", onVisible);
            win.removeEventListener("focus", onFocus);
            doc.removeEventListener("keydown", onKey, true);
            stopObserving();
        };
    }, [connected]);
}

/** Writes the switches at once and the tour 200 ms after its last change. */
function useStoredSettings(ctl: Controller, state: State): void {
    const storage = pageStorage(ctl.win);
    useEffect(() => writeSwitch(storage, DIFF_MARKERS_KEY, state.diffMarkersEnabled), [state.diffMarkersEnabled]);
    useEffect(
        () => writeSwitch(storage, COMMENT_MARKERS_KEY, state.commentMarkersEnabled),
        [state.commentMarkersEnabled],
    );
    useEffect(() => {
        const timer = ctl.win.setTimeout(() => writeTour(storage, state.tour), TOUR_SAVE_MS);
        return () => ctl.win.clearTimeout(timer);
    }, [state.tour]);
}

export function App(props: { api: Api; win: Window; port: number; apple: boolean }) {
    const storage = pageStorage(props.win);
    const [state, dispatch] = useReducer(reducer, null, () =>
        initialState({
            tour: readTour(storage),
            diffMarkersEnabled: readSwitch(storage, DIFF_MARKERS_KEY),
            commentMarkersEnabled: readSwitch(storage, COMMENT_MARKERS_KEY),
        }),
    );
    const ctl = useMemo(() => new Controller(props.api, props.win, props.port, props.apple, dispatch, state), []);
    ctl.state = state;
    const [pageVersion, setPageVersion] = useState(0);
    useConnection(ctl, state.connected, () => setPageVersion((n) => n + 1));
    useStoredSettings(ctl, state);
    const anchors = useMemo(() => anchorsOf(ctl.doc, state.comments), [state.comments, pageVersion]);
    if (!state.connected || !state.status) return null;
    return (
        <Widget.Provider value={{ ctl, state, anchors }}>
            <Layers pageVersion={pageVersion} />
        </Widget.Provider>
    );
}

function Layers({ pageVersion }: { pageVersion: number }) {
    const [menu, setMenu] = useState<MenuRequest | null>(null);
    const [imageTarget, setImageTarget] = useState<ImageTarget | null>(null);
    const [imageBusy, setImageBusy] = useState(false);
    const { state } = useWidget();
    useDiffMarkers(pageVersion);
    useEffect(() => {
        if (state.popover || !state.reviewMode) setMenu(null);
    }, [state.popover, state.reviewMode]);
    const { popover, tour, diffStops } = state;
    const tourStop = tour.mode === "active" ? diffStops[tour.index] : undefined;
    const diffStop = state.activeDiffStop !== null ? diffStops[state.activeDiffStop] : undefined;
    const zone = state.reviewMode && !popover && (state.status?.doc_roots.length ?? 0) > 0 ? imageTarget : null;
    return (
        <>
            {state.commentMarkersEnabled && <Markers />}
            {state.panelOpen && state.highlightedElement && <OutlineBox element={state.highlightedElement} cyan />}
            {state.reviewMode && (
                <Inspect
                    openMenu={(element, x, y) => setMenu({ element, x, y })}
                    imageTarget={imageTarget}
                    setImageTarget={setImageTarget}
                    imageBusy={imageBusy}
                />
            )}
            {zone && <DropZone target={zone} close={() => setImageTarget(null)} setBusy={setImageBusy} />}
            {state.panelOpen && <Panel />}
            {popover?.mode === "create" && <CreatePopoverView popover={popover} />}
            {popover?.mode === "view" && <ViewPopoverView popover={popover} />}
            {(popover?.mode === "edit" || popover?.mode === "edit-section") && <EditPopoverView popover={popover} />}
            {popover?.mode === "insert-image" && <InsertImagePopoverView popover={popover} />}
            {diffStop && <DiffPopover index={state.activeDiffStop!} stop={diffStop} />}
            {tourStop && tour.mode === "active" && <TourPanel index={tour.index} stop={tourStop} />}
            {state.reviewMode && menu && <ActionMenu request={menu} close={() => setMenu(null)} />}
            {!state.reviewMode && !popover && !diffStop && <SelectionButton />}
            <Launcher />
            <Notifications />
        </>
    );
}
