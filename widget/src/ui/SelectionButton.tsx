// Outside inspect mode: a round button beside a text selection that starts a comment on it.
import { useLayoutEffect, useState } from "preact/hooks";
import { selectionButtonPosition } from "../geometry";
import { insideWidget } from "../page/elements";
import { commentableSelection } from "../page/selection";
import { CommentIcon } from "./common";
import { useWidget } from "./context";
import { viewport } from "./hooks";
import { startCommentOn } from "./Inspect";

interface Shown {
    range: Range;
    left: number;
    top: number;
}

export function SelectionButton() {
    const value = useWidget();
    const { ctl } = value;
    const [shown, setShown] = useState<Shown | null>(null);
    // Laid as the widget shows: a press it missed would leave a drag that began then unguarded.
    useLayoutEffect(() => {
        let frame = 0;
        // Not while the pointer is still selecting: a button appearing under a dragging pointer
        // would take the selection's end into the widget.
        let pressed = false;
        const update = () => {
            frame = 0;
            if (pressed) return setShown(null);
            const selection = ctl.win.getSelection();
            const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
            if (!range || insideWidget(range.commonAncestorContainer) || !commentableSelection(range)) {
                return setShown(null);
            }
            const lines = range.getClientRects();
            const last = lines.length > 0 ? lines[lines.length - 1]! : range.getBoundingClientRect();
            setShown({ range: range.cloneRange(), ...selectionButtonPosition(last, viewport(ctl.win)) });
        };
        const schedule = () => {
            if (!frame) frame = ctl.win.requestAnimationFrame(update);
        };
        const onDown = (event: PointerEvent) => {
            if (insideWidget(event.target as Node)) return;
            pressed = true;
            setShown(null);
        };
        const onUp = () => {
            if (!pressed) return;
            pressed = false;
            schedule();
        };
        ctl.doc.addEventListener("pointerdown", onDown, true);
        ctl.doc.addEventListener("pointerup", onUp, true);
        ctl.doc.addEventListener("pointercancel", onUp, true);
        ctl.doc.addEventListener("selectionchange", schedule);
        ctl.win.addEventListener("scroll", schedule, true);
        ctl.win.addEventListener("resize", schedule);
        schedule();
        return () => {
            ctl.doc.removeEventListener("pointerdown", onDown, true);
            ctl.doc.removeEventListener("pointerup", onUp, true);
            ctl.doc.removeEventListener("pointercancel", onUp, true);
            ctl.doc.removeEventListener("selectionchange", schedule);
            ctl.win.removeEventListener("scroll", schedule, true);
            ctl.win.removeEventListener("resize", schedule);
            if (frame) ctl.win.cancelAnimationFrame(frame);
        };
    }, [ctl]);
    if (!shown) return null;
    const press = () => {
        const found = commentableSelection(shown.range);
        ctl.win.getSelection()?.removeAllRanges();
        setShown(null);
        if (found) startCommentOn(value, found.element, shown.range);
    };
    return (
        <button
            class="selection-btn"
            style={{ left: `${shown.left}px`, top: `${shown.top}px` }}
            title="Comment on selection"
            aria-label="Comment on selection"
            onMouseDown={(event) => event.preventDefault()}
            onClick={press}
        >
            <CommentIcon />
        </button>
    );
}
