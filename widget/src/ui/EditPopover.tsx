// The popovers that edit the source behind a block: its lines, its section, or an image after it.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { withImageAfter } from "../markdown";
import type { Popover } from "../store";
import { Spinner } from "./common";
import { useWidget } from "./context";
import { CloseButton, Floating } from "./Floating";

type SourcePopover = Extract<Popover, { mode: "edit" | "edit-section" | "insert-image" }>;

export function EditPopoverView({ popover }: { popover: SourcePopover }) {
    const { ctl } = useWidget();
    const { sourceInfo: source } = popover;
    const [original, setOriginal] = useState<string | null>(null);
    const [text, setText] = useState("");
    const [saving, setSaving] = useState(false);
    const ref = useRef<HTMLTextAreaElement>(null);
    const close = () => ctl.dispatch({ type: "CLOSE_POPOVER" });
    useEffect(() => {
        let live = true;
        ctl.api.readLines(source.file, source.start, source.end).then(
            (answer) => {
                if (!live) return;
                setOriginal(answer.content);
                setText(answer.content);
            },
            (error) => {
                if (!live) return;
                ctl.fail("Couldn't load source", error);
                close();
            },
        );
        return () => {
            live = false;
        };
    }, [source.file, source.start, source.end]);
    useLayoutEffect(() => {
        if (original !== null) ref.current?.focus();
    }, [original]);
    const changed = original !== null && text !== original;
    const save = async () => {
        if (original === null || saving) return;
        if (!changed) return close();
        setSaving(true);
        const written = await ctl.overwrite(source, text, "Save failed");
        setSaving(false);
        if (written) close();
    };
    const title = popover.mode === "edit-section" ? "Edit Section" : "Edit";
    const rows = Math.min(20, Math.max(3, text.split("\n").length));
    return (
        <Floating element={popover.element} width={440} onClose={close} label={title}>
            <div class="popover-head">
                <span class="grow">
                    {title} <span class="dim">L{source.start}–{source.end}</span>
                </span>
                <CloseButton onClose={close} />
            </div>
            <div class="popover-body">
                {original === null ? (
                    <div class="row dim">
                        <Spinner /> Loading source...
                    </div>
                ) : (
                    <textarea
                        ref={ref}
                        class="mono"
                        rows={rows}
                        value={text}
                        spellcheck={false}
                        onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
                        onKeyDown={(event) => {
                            if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
                                event.preventDefault();
                                void save();
                            }
                        }}
                    />
                )}
            </div>
            <div class="popover-foot">
                <span class="dim small grow">{changed ? "Unsaved changes" : "No changes"}</span>
                <button class="btn" onClick={close}>
                    Cancel
                </button>
                <button class="btn primary" disabled={!changed || saving} onClick={() => void save()}>
                    Save
                </button>
            </div>
        </Floating>
    );
}

export function InsertImagePopoverView({ popover }: { popover: SourcePopover }) {
    const { ctl } = useWidget();
    const [name, setName] = useState("");
    const [alt, setAlt] = useState("");
    const [busy, setBusy] = useState(false);
    const nameField = useRef<HTMLInputElement>(null);
    useLayoutEffect(() => nameField.current?.focus(), []);
    const close = () => ctl.dispatch({ type: "CLOSE_POPOVER" });
    const { file, end } = popover.sourceInfo;
    const insert = async () => {
        if (name.trim() === "" || busy) return;
        setBusy(true);
        try {
            const { content } = await ctl.api.readLines(file, end, end);
            await ctl.api.writeLines(file, end, end, withImageAfter(content, name, alt));
            close();
        } catch (error) {
            ctl.fail("Couldn't insert image", error);
        } finally {
            setBusy(false);
        }
    };
    const onKeyDown = (event: KeyboardEvent) => {
        if (event.key === "Enter") {
            event.preventDefault();
            void insert();
        }
    };
    return (
        <Floating element={popover.element} width={320} onClose={close} label="Insert Image">
            <div class="popover-head">
                <span class="grow">Insert Image</span>
                <CloseButton onClose={close} />
            </div>
            <div class="popover-body">
                <label class="small dim">Image name</label>
                <input
                    ref={nameField}
                    type="text"
                    value={name}
                    placeholder="screenshot"
                    onInput={(event) => setName((event.target as HTMLInputElement).value)}
                    onKeyDown={onKeyDown}
                />
                <label class="small dim" style={{ display: "block", marginTop: "8px" }}>
                    Alt text
                </label>
                <input
                    type="text"
                    value={alt}
                    placeholder="Description of the image"
                    onInput={(event) => setAlt((event.target as HTMLInputElement).value)}
                    onKeyDown={onKeyDown}
                />
                <p class="small dim" style={{ margin: "8px 0 0" }}>
                    Inserts a placeholder image after this element. Drop or paste the real image onto it later.
                </p>
            </div>
            <div class="popover-foot">
                <span class="grow" />
                <button class="btn" onClick={close}>
                    Cancel
                </button>
                <button class="btn primary" disabled={name.trim() === "" || busy} onClick={() => void insert()}>
                    Insert
                </button>
            </div>
        </Floating>
    );
}
