// Small pieces shared by the widget's views: logo, menus, threads, the composer and change lines.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { changeLines } from "../diff/stops";
import { initials, relativeTime } from "../text";
import type { CommentThread, DiffHunk, Reply } from "../types";
import { useWidget } from "./context";
import { rectOf, useEscapeClaim, useLayoutTick } from "./hooks";

export function Logo({ size = 22 }: { size?: number }) {
    return (
        <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
            <path d="M4 5h16v3h-6.5v12h-3V8H4z" fill="#15aabf" />
            <circle cx="19" cy="18" r="2.5" fill="#FAB005" />
        </svg>
    );
}

/** Drawn rather than emoji, so that it shows where no emoji font is installed. */
export function CommentIcon() {
    return (
        <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M4 4h16v12H8l-4 4z" fill="currentColor" />
        </svg>
    );
}

export function TrashIcon() {
    return (
        <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M9 3h6l1 2h4v2H4V5h4zM6 9h12l-1 12H7z" fill="currentColor" />
        </svg>
    );
}

export function Spinner() {
    return <span class="spinner" />;
}

export interface MenuItem {
    label: string;
    danger?: boolean;
    onSelect: () => void;
}

/** A "more" button with a small drop-down; closes on Escape, on a press elsewhere and after a choice. */
export function Menu({ items, title = "More" }: { items: MenuItem[]; title?: string }) {
    const { ctl } = useWidget();
    const [open, setOpen] = useState(false);
    const ref = useRef<HTMLDivElement>(null);
    useEscapeClaim(ctl, open, () => setOpen(false));
    useEffect(() => {
        if (!open) return undefined;
        const onPress = (event: PointerEvent) => {
            if (ref.current && !event.composedPath().includes(ref.current)) setOpen(false);
        };
        ctl.doc.addEventListener("pointerdown", onPress, true);
        return () => ctl.doc.removeEventListener("pointerdown", onPress, true);
    }, [open, ctl]);
    return (
        <div ref={ref} style={{ position: "relative" }}>
            <button class="icon-btn" title={title} onClick={() => setOpen(!open)}>
                ⋯
            </button>
            {open && (
                <div class="menu card">
                    {items.map((item) => (
                        <button
                            key={item.label}
                            class={"menu-item" + (item.danger ? " danger" : "")}
                            onClick={() => {
                                setOpen(false);
                                item.onSelect();
                            }}
                        >
                            {item.label}
                        </button>
                    ))}
                </div>
            )}
        </div>
    );
}

export function Avatar({ name }: { name: string }) {
    return (
        <span class="avatar" title={name}>
            {initials(name)}
        </span>
    );
}

/** A thread's replies, oldest first. */
export function sortedReplies(thread: CommentThread): Reply[] {
    return Object.values(thread.replies ?? {}).sort((a, b) => Date.parse(a.timestamp) - Date.parse(b.timestamp));
}

function Byline({ author, timestamp, children }: { author: string; timestamp: string; children?: ComponentChildren }) {
    return (
        <div class="row">
            <Avatar name={author} />
            <strong class="ellipsis">{author}</strong>
            <span class="dim small" title={timestamp}>
                {relativeTime(timestamp)}
            </span>
            <span class="grow" />
            {children}
        </div>
    );
}

/** One thread with its quoted selection, text, replies, resolve button and delete menu. */
export function ThreadView({ thread }: { thread: CommentThread }) {
    const { ctl } = useWidget();
    const selected = thread.domAnchor?.selectedText;
    return (
        <div class="thread">
            <Byline author={thread.author} timestamp={thread.timestamp}>
                {thread.resolved ? (
                    <span class="badge resolved">Resolved</span>
                ) : (
                    <button class="icon-btn" title="Resolve thread" onClick={() => void ctl.resolve(thread.id)}>
                        ✓
                    </button>
                )}
                <Menu items={[{ label: "Delete", danger: true, onSelect: () => void ctl.remove(thread.id) }]} />
            </Byline>
            {selected && <div class="quote">{selected}</div>}
            <div class="pre" style={{ marginTop: "4px" }}>
                {thread.text}
            </div>
            {sortedReplies(thread).map((reply) => (
                <div class="reply" key={reply.id}>
                    <Byline author={reply.author} timestamp={reply.timestamp} />
                    <div class="pre" style={{ marginTop: "2px" }}>
                        {reply.text}
                    </div>
                </div>
            ))}
        </div>
    );
}

const MAX_COMPOSER_LINES = 4;

/**
 * Sizes a text box to the lines its text takes, wrapped lines included: one to `max`, beyond which
 * it scrolls.
 */
export function fitToLines(box: HTMLTextAreaElement, max: number) {
    const style = box.ownerDocument.defaultView?.getComputedStyle(box);
    if (!style) return;
    const px = (value: string) => parseFloat(value) || 0;
    const line = px(style.lineHeight) || px(style.fontSize) * 1.2;
    const borders = px(style.borderTopWidth) + px(style.borderBottomWidth);
    const limit = line * max + px(style.paddingTop) + px(style.paddingBottom) + borders;
    // Measured from one row, so that the box also shrinks as text goes.
    box.style.height = "auto";
    const wanted = box.scrollHeight + borders;
    box.style.height = `${Math.min(wanted, limit)}px`;
    box.style.overflowY = wanted > limit ? "auto" : "hidden";
}

/**
 * A text box that sends its trimmed text on Enter (Shift+Enter makes a new line) and grows from one
 * to four lines. Blank text is not sent; the box empties after a successful send.
 */
export function Composer(props: {
    placeholder: string;
    onSend: (text: string) => Promise<boolean>;
    autoFocus?: boolean;
}) {
    const [text, setText] = useState("");
    const [busy, setBusy] = useState(false);
    const ref = useRef<HTMLTextAreaElement>(null);
    // Focused as the box shows, so that keys typed at once go into it.
    useLayoutEffect(() => {
        if (props.autoFocus) ref.current?.focus();
    }, []);
    const send = async () => {
        const body = text.trim();
        if (!body || busy) return;
        setBusy(true);
        const sent = await props.onSend(body);
        setBusy(false);
        if (sent) setText("");
    };
    useLayoutEffect(() => {
        if (ref.current) fitToLines(ref.current, MAX_COMPOSER_LINES);
    }, [text]);
    return (
        <textarea
            ref={ref}
            rows={1}
            value={text}
            placeholder={props.placeholder}
            disabled={busy}
            onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
            onKeyDown={(event) => {
                if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
                    event.preventDefault();
                    void send();
                }
            }}
        />
    );
}

/** A change as lines: context once, removed lines on red, added lines on green. */
export function ChangeView({ hunk }: { hunk: DiffHunk }) {
    return (
        <div class="change mono">
            {changeLines(hunk).map((line, i) => (
                <div key={i} class={"change-line" + (line.sign === "+" ? " add" : line.sign === "−" ? " del" : "")}>
                    <span class="sign">{line.sign}</span>
                    <span class="grow">{line.text || "\u00a0"}</span>
                </div>
            ))}
        </div>
    );
}

export function Switch(props: { label: string; checked: boolean; onChange: () => void }) {
    return (
        <label class="switch">
            <span>{props.label}</span>
            <input type="checkbox" role="switch" checked={props.checked} onChange={props.onChange} />
        </label>
    );
}

/** An outline drawn around a page element, following it as the page scrolls. */
export function OutlineBox({ element, cyan = false }: { element: Element; cyan?: boolean }) {
    const { ctl } = useWidget();
    useLayoutTick(ctl.win, true);
    const rect = rectOf(element);
    if (!rect) return null;
    const style = {
        left: `${rect.left - 3}px`,
        top: `${rect.top - 3}px`,
        width: `${rect.width + 6}px`,
        height: `${rect.height + 6}px`,
    };
    return <div class={"outline-box" + (cyan ? " cyan" : "")} style={style} />;
}
