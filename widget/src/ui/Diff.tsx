// The branch's changes on the page: markers, the popover of one change and the guided tour.
import { useEffect, useRef, useState } from "preact/hooks";
import { applyMarkers, clearMarkers, clickedStop } from "../diff/markers";
import { type DiffStop, inferPage, lineRangeLabel, stopElement } from "../diff/stops";
import { buildAnchor, insideWidget, nearestHeading } from "../page/elements";
import { pageStorage, writeTour } from "../settings";
import { lastSegment } from "../text";
import { ChangeView, CommentIcon, Composer, OutlineBox, ThreadView } from "./common";
import { openThreadsOn, useWidget } from "./context";
import { CloseButton, Floating } from "./Floating";

/** Keeps the page's change markers in step with the diff, the switch, the tour and the page. */
export function useDiffMarkers(pageVersion: number): void {
    const { ctl, state } = useWidget();
    const activeIndex = state.tour.mode === "active" ? state.tour.index : null;
    const enabled = state.connected && state.diffMarkersEnabled;
    // Declared first: a new diff empties the phrase cache before the markers are applied again.
    useEffect(() => ctl.phrases.clear(), [state.diff]);
    useEffect(() => {
        ctl.quiet(() => {
            if (enabled) applyMarkers(ctl.doc, state.diffStops, { activeIndex, inspect: state.reviewMode, phrases: ctl.phrases });
            else clearMarkers(ctl.doc);
        });
    }, [enabled, state.diffStops, activeIndex, state.reviewMode, pageVersion]);
    useEffect(() => () => ctl.quiet(() => clearMarkers(ctl.doc)), []);
    useEffect(() => {
        if (!enabled || state.reviewMode) return undefined;
        const onClick = (event: MouseEvent) => {
            const target = event.target as Element;
            if (!(target instanceof Element) || insideWidget(target)) return;
            const index = clickedStop(target);
            // A press that selected text is a selection, for the comment button beside it.
            const selection = ctl.win.getSelection();
            if (index === null || (selection && !selection.isCollapsed && selection.toString().trim() !== "")) return;
            event.preventDefault();
            event.stopPropagation();
            ctl.dispatch({ type: "OPEN_DIFF_POPOVER", index });
        };
        ctl.doc.addEventListener("click", onClick, true);
        return () => ctl.doc.removeEventListener("click", onClick, true);
    }, [enabled, state.reviewMode]);
}

/** The open threads of a stop's element and, when asked, a composer for a new one on it. */
function StopComments({ element, composing, onSent }: { element: Element | null; composing: boolean; onSent: () => void }) {
    const value = useWidget();
    const { ctl } = value;
    const threads = element ? openThreadsOn(value, element) : [];
    return (
        <>
            {threads.map((thread) => (
                <ThreadView key={thread.id} thread={thread} />
            ))}
            {composing && element && (
                <div style={{ marginTop: "8px" }}>
                    <Composer
                        placeholder="Add a comment"
                        autoFocus
                        onSend={async (text) => {
                            const sent = await ctl.postComment(text, buildAnchor(element, ctl.pagePath()));
                            if (sent) onSent();
                            return sent;
                        }}
                    />
                </div>
            )}
        </>
    );
}

function commentToggleTitle(composing: boolean): string {
    return composing ? "Cancel comment" : "Add a comment on this change";
}

export function DiffPopover({ index, stop }: { index: number; stop: DiffStop }) {
    const { ctl } = useWidget();
    const [composing, setComposing] = useState(false);
    const element = stopElement(ctl.doc, stop);
    const close = () => ctl.dispatch({ type: "CLOSE_DIFF_POPOVER" });
    if (!element) return null;
    return (
        <Floating element={element} width={360} onClose={close} label="Change">
            <div class="popover-head">
                <span class="grow ellipsis" title={stop.file}>
                    {lastSegment(stop.file)} <span class="dim">Lines {lineRangeLabel(stop.hunk)}</span>
                </span>
                <button class="icon-btn" title={commentToggleTitle(composing)} onClick={() => setComposing(!composing)}>
                    <CommentIcon />
                </button>
                <button
                    class="icon-btn"
                    title="Start tour from this change"
                    onClick={() => {
                        ctl.dispatch({ type: "START_TOUR", index });
                        close();
                    }}
                >
                    ▶
                </button>
                <CloseButton onClose={close} />
            </div>
            <div class="popover-body">
                <ChangeView hunk={stop.hunk} />
                <StopComments element={element} composing={composing} onSent={() => setComposing(false)} />
            </div>
        </Floating>
    );
}

const NAVIGATION_WAIT_MS = 400;

/** Moves to a stop: scrolls to its element, or opens the page of its file when it is elsewhere. */
function useGoToStop(stop: DiffStop, element: Element | null): string[] {
    const { ctl, state } = useWidget();
    const [message, setMessage] = useState<string[]>([]);
    const stateRef = useRef(state);
    stateRef.current = state;
    const key = `${stop.file}#${stop.hunkIndex}`;
    useEffect(() => {
        if (element) {
            setMessage([]);
            element.scrollIntoView({ block: "center", behavior: "smooth" });
            return undefined;
        }
        const name = lastSegment(stop.file);
        const page = inferPage(stop.file);
        if (!page || page === ctl.pagePath()) {
            const lines = ["Couldn't anchor this change on the current page."];
            if (!page) lines.push(`Couldn't infer a URL for ${name} \u2014 navigate manually.`);
            setMessage(lines);
            return undefined;
        }
        setMessage([`Opening ${name}…`]);
        // A full load may follow: the tour must already be stored by then.
        writeTour(pageStorage(ctl.win), stateRef.current.tour);
        ctl.win.history.pushState(ctl.win.history.state, "", page);
        ctl.win.dispatchEvent(new PopStateEvent("popstate", { state: ctl.win.history.state }));
        const timer = ctl.win.setTimeout(() => {
            if (!stopElement(ctl.doc, stop)) ctl.win.location.assign(page);
        }, NAVIGATION_WAIT_MS);
        return () => ctl.win.clearTimeout(timer);
    }, [key, element]);
    return message;
}

export function TourPanel({ index, stop }: { index: number; stop: DiffStop }) {
    const { ctl, state } = useWidget();
    const [composing, setComposing] = useState(false);
    const element = stopElement(ctl.doc, stop);
    const message = useGoToStop(stop, element);
    const heading = element ? nearestHeading(element) : null;
    const count = state.diffStops.length;
    return (
        <>
            {element && <OutlineBox element={element} />}
            <section class="tour card" aria-label="Tour">
                <div class="popover-head">
                    <span>{`Change ${index + 1} of ${count}`}</span>
                    <span class="grow ellipsis dim" title={stop.file}>
                        {lastSegment(stop.file)}
                        {heading ? ` \u00a7 ${heading}` : ""}
                    </span>
                    <button
                        class="icon-btn"
                        disabled={!element}
                        title={element ? commentToggleTitle(composing) : "Open the file first to comment on this change"}
                        onClick={() => setComposing(!composing)}
                    >
                        <CommentIcon />
                    </button>
                    <CloseButton title="Exit tour (Esc)" onClose={() => ctl.dispatch({ type: "EXIT_TOUR" })} />
                </div>
                <div class="popover-body">
                    {message.map((line) => (
                        <p key={line} class="small dim" style={{ margin: "0 0 6px" }}>
                            {line}
                        </p>
                    ))}
                    <ChangeView hunk={stop.hunk} />
                    <StopComments element={element} composing={composing} onSent={() => setComposing(false)} />
                </div>
                <div class="popover-foot">
                    <button class="btn" disabled={index === 0} onClick={() => ctl.dispatch({ type: "TOUR_PREV" })}>
                        Prev
                    </button>
                    <span class="grow dim small" style={{ textAlign: "center" }}>
                        {lineRangeLabel(stop.hunk)}
                    </span>
                    <button
                        class="btn"
                        disabled={index >= count - 1}
                        onClick={() => ctl.dispatch({ type: "TOUR_NEXT" })}
                    >
                        Next
                    </button>
                </div>
            </section>
        </>
    );
}

