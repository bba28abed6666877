// Comment badges on the elements that threads are anchored on, with a preview on hover.
import { useState } from "preact/hooks";
import { STOP_ATTR } from "../diff/markers";
import { badgePosition } from "../geometry";
import { firstLine, plural, relativeTime } from "../text";
import type { CommentThread } from "../types";
import { useWidget } from "./context";
import { useLayoutTick, viewport } from "./hooks";

interface Group {
    element: Element;
    threads: CommentThread[];
    resolved: boolean;
}

function replyCount(thread: CommentThread): number {
    return Object.values(thread.replies ?? {}).length;
}

/** Elements with open element threads; with resolved threads shown, also those with resolved ones only. */
export function markerGroups(
    threads: CommentThread[],
    anchors: Map<string, Element | null>,
    showResolved: boolean,
): Group[] {
    const open = new Map<Element, CommentThread[]>();
    const closed = new Map<Element, CommentThread[]>();
    for (const thread of threads) {
        const element = anchors.get(thread.id);
        if (thread.commentType !== "rendered-element" || !element) continue;
        const into = thread.resolved ? closed : open;
        into.set(element, [...(into.get(element) ?? []), thread]);
    }
    const groups: Group[] = [...open].map(([element, list]) => ({ element, threads: list, resolved: false }));
    if (showResolved) {
        for (const [element, list] of closed) {
            if (!open.has(element)) groups.push({ element, threads: list, resolved: true });
        }
    }
    return groups;
}

export function Markers() {
    const { ctl, state, anchors } = useWidget();
    useLayoutTick(ctl.win, true);
    const [hovered, setHovered] = useState<Group | null>(null);
    const view = viewport(ctl.win);
    const groups = markerGroups(state.comments, anchors, state.showResolved);
    const open = (group: Group) => {
        const stop = group.element.getAttribute(STOP_ATTR);
        if (stop !== null) ctl.dispatch({ type: "OPEN_DIFF_POPOVER", index: Number(stop) });
        else {
            const commentIds = group.threads.map((t) => t.id);
            ctl.dispatch({ type: "OPEN_POPOVER", popover: { mode: "view", element: group.element, commentIds } });
        }
    };
    return (
        <>
            {groups.map((group, i) => {
                const at = badgePosition(group.element.getBoundingClientRect(), view);
                if (!at) return null;
                const count = group.threads.reduce((n, t) => n + 1 + replyCount(t), 0);
                return (
                    <button
                        key={i}
                        class={"marker" + (group.resolved ? " resolved" : "")}
                        style={{ left: `${at.left}px`, top: `${at.top}px` }}
                        aria-label={plural(count, "comment", "comments")}
                        onMouseEnter={() => setHovered(group)}
                        onMouseLeave={() => setHovered(null)}
                        onClick={() => {
                            setHovered(null);
                            open(group);
                        }}
                    >
                        {count}
                    </button>
                );
            })}
            {hovered && !state.popover && <Preview group={hovered} />}
        </>
    );
}

function Preview({ group }: { group: Group }) {
    const { ctl } = useWidget();
    const thread = group.threads[0]!;
    const at = badgePosition(group.element.getBoundingClientRect(), viewport(ctl.win));
    if (!at) return null;
    const left = Math.max(8, Math.min(at.left - 110, ctl.win.innerWidth - 248));
    const replies = replyCount(thread);
    return (
        <div class="marker-preview card" style={{ left: `${left}px`, top: `${at.top + 26}px` }}>
            <div class="row small">
                <strong class="ellipsis">{thread.author}</strong>
                <span class="dim">{relativeTime(thread.timestamp)}</span>
            </div>
            <div class="ellipsis">{firstLine(thread.text)}</div>
            {replies > 0 && <div class="small dim">{plural(replies, "reply", "replies")}</div>}
        </div>
    );
}
