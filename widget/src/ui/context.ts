// The widget's shared context: the controller, the current state and where each thread's anchor is.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { State } from "../store";
import type { CommentThread } from "../types";
import type { Controller } from "./controller";

export interface WidgetValue {
    ctl: Controller;
    state: State;
    /** The page element each thread's anchor finds, or null for a detached thread. */
    anchors: Map<string, Element | null>;
}

export const Widget = createContext<WidgetValue>(null as unknown as WidgetValue);

export function useWidget(): WidgetValue {
    return useContext(Widget);
}

/** Open threads on an element: element threads, not resolved, whose anchor finds it. */
export function openThreadsOn(value: WidgetValue, element: Element): CommentThread[] {
    return value.state.comments.filter(
        (t) => t.commentType === "rendered-element" && !t.resolved && value.anchors.get(t.id) === element,
    );
}

export function threadsByIds(value: WidgetValue, ids: string[]): CommentThread[] {
    return ids.flatMap((id) => value.state.comments.filter((t) => t.id === id));
}
