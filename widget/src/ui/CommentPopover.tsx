// The create and view popovers of comments on a page element.
import { useEffect } from "preact/hooks";
import { clearHighlights, highlightSelection } from "../page/selection";
import type { Popover } from "../store";
import { Composer, Menu, ThreadView } from "./common";
import { threadsByIds, useWidget } from "./context";
import { CloseButton, Floating } from "./Floating";

type CreatePopover = Extract<Popover, { mode: "create" }>;
type ViewPopover = Extract<Popover, { mode: "view" }>;

export function CreatePopoverView({ popover }: { popover: CreatePopover }) {
    const { ctl } = useWidget();
    const close = () => ctl.dispatch({ type: "CLOSE_POPOVER" });
    const selected = popover.anchor.selectedText;
    return (
        <Floating element={popover.element} width={320} onClose={close} label="New comment">
            <div class="popover-body">
                {selected && <div class="quote">{selected}</div>}
                <Composer
                    placeholder="Add a comment"
                    autoFocus
                    onSend={async (text) => {
                        const sent = await ctl.postComment(text, popover.anchor);
                        if (sent) close();
                        return sent;
                    }}
                />
            </div>
        </Floating>
    );
}

export function ViewPopoverView({ popover }: { popover: ViewPopover }) {
    const value = useWidget();
    const { ctl } = value;
    const threads = threadsByIds(value, popover.commentIds);
    const first = threads[0];
    const close = () => ctl.dispatch({ type: "CLOSE_POPOVER" });
    const anchor = first?.domAnchor;
    useEffect(() => {
        if (!anchor) return undefined;
        ctl.quiet(() => highlightSelection(popover.element, anchor));
        return () => ctl.quiet(() => clearHighlights(ctl.doc));
    }, [first?.id, popover.element]);
    useEffect(() => {
        if (!first) close();
    }, [first]);
    if (!first) return null;
    return (
        <Floating element={popover.element} width={340} onClose={close} label="Comment">
            <div class="popover-head">
                <span class="grow">Comment</span>
                <Menu
                    items={[
                        {
                            label: "Delete",
                            danger: true,
                            onSelect: () => {
                                void ctl.remove(first.id);
                                close();
                            },
                        },
                    ]}
                />
                <CloseButton onClose={close} />
            </div>
            <div class="popover-body">
                {threads.map((thread) => (
                    <ThreadView key={thread.id} thread={thread} />
                ))}
            </div>
            <div class="popover-foot">
                <div class="grow">
                    <Composer placeholder="Reply" onSend={(text) => ctl.postReply(first.id, text)} />
                </div>
            </div>
        </Floating>
    );
}
