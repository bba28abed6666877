// The comments panel: every thread of the page, grouped by element and page comments.
import { useState } from "preact/hooks";
import { clearHighlights, highlightSelection } from "../page/selection";
import { plural, relativeTime, truncate } from "../text";
import type { CommentThread } from "../types";
import { Composer, Menu, Switch } from "./common";
import { useWidget } from "./context";
import { CloseButton } from "./Floating";

const HIGHLIGHT_MS = 3000;

function Entry({ thread }: { thread: CommentThread }) {
    const value = useWidget();
    const { ctl, state, anchors } = value;
    const anchor = thread.domAnchor;
    const replies = Object.values(thread.replies ?? {}).length;
    const open = () => {
        const element = anchors.get(thread.id) ?? null;
        ctl.dispatch({ type: "SET_ACTIVE_COMMENT", id: thread.id, element });
        if (!element || !anchor) return;
        element.scrollIntoView({ block: "center", behavior: "smooth" });
        ctl.quiet(() => {
            clearHighlights(ctl.doc);
            highlightSelection(element, anchor);
        });
        ctl.win.setTimeout(() => ctl.quiet(() => clearHighlights(ctl.doc)), HIGHLIGHT_MS);
    };
    return (
        <div
            class={"panel-entry" + (state.activeCommentId === thread.id ? " active" : "")}
            onClick={anchor ? open : undefined}
        >
            <div class="row small">
                <span class="badge">{anchor ? `<${anchor.tagName}>` : "Page"}</span>
                {thread.resolved && <span class="badge resolved">Resolved</span>}
                <span class="grow" />
                <span onClick={(event) => event.stopPropagation()} class="row">
                    {!thread.resolved && (
                        <button class="icon-btn" title="Resolve" onClick={() => void ctl.resolve(thread.id)}>
                            ✓
                        </button>
                    )}
                    <Menu items={[{ label: "Delete", danger: true, onSelect: () => void ctl.remove(thread.id) }]} />
                </span>
            </div>
            {anchor?.selectedText && <div class="quote">“{truncate(anchor.selectedText, 50)}”</div>}
            <div class="row small dim" style={{ margin: "2px 0" }}>
                <span class="ellipsis">{thread.author}</span>
                <span>·</span>
                <span>{relativeTime(thread.timestamp)}</span>
            </div>
            <div class="clamp2">{thread.text}</div>
            {replies > 0 && <div class="small dim">{plural(replies, "reply", "replies")}</div>}
        </div>
    );
}

export function Panel() {
    const { ctl, state } = useWidget();
    const [composing, setComposing] = useState(false);
    const visible = state.comments.filter((t) => state.showResolved || !t.resolved);
    const elementThreads = visible.filter((t) => t.domAnchor);
    const pageThreads = visible.filter((t) => !t.domAnchor);
    const anyResolved = state.comments.some((t) => t.resolved);
    return (
        <aside class="panel" aria-label="Comments">
            <div class="popover-head">
                <span>Comments</span>
                <span class="badge">{visible.length}</span>
                <span class="grow" />
                <CloseButton onClose={() => ctl.dispatch({ type: "CLOSE_PANEL" })} />
            </div>
            <div class="row" style={{ padding: "8px 10px", borderBottom: "1px solid var(--border)" }}>
                <button class="btn" onClick={() => setComposing(!composing)}>
                    + Page comment
                </button>
                <span class="grow" />
                {anyResolved && (
                    <Switch
                        label="Resolved"
                        checked={state.showResolved}
                        onChange={() => ctl.dispatch({ type: "TOGGLE_RESOLVED" })}
                    />
                )}
            </div>
            {composing && (
                <div style={{ padding: "8px 10px", borderBottom: "1px solid var(--border)" }}>
                    <Composer
                        placeholder="Add a comment"
                        autoFocus
                        onSend={async (text) => {
                            const sent = await ctl.postComment(text);
                            if (sent) setComposing(false);
                            return sent;
                        }}
                    />
                </div>
            )}
            <div class="grow" style={{ overflow: "auto" }}>
                {visible.length === 0 ? (
                    <div class="empty">
                        <div class="big">💬</div>
                        <p>No comments on this page yet.</p>
                        <p class="small">Enter inspect mode to comment on elements.</p>
                    </div>
                ) : (
                    <>
                        {elementThreads.length > 0 && <div class="panel-group">Element comments</div>}
                        {elementThreads.map((t) => (
                            <Entry key={t.id} thread={t} />
                        ))}
                        {pageThreads.length > 0 && <div class="panel-group">Page comments</div>}
                        {pageThreads.map((t) => (
                            <Entry key={t.id} thread={t} />
                        ))}
                    </>
                )}
            </div>
            <div class="popover-foot small dim ellipsis">{ctl.pagePath()}</div>
        </aside>
    );
}

