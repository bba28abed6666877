// The zone over an image in inspect mode that replaces it by a picked, dropped or pasted picture.
import { useEffect, useRef, useState } from "preact/hooks";
import { type ImageTarget, replaceDescriptor, updateImageSources } from "../page/images";
import { Spinner, TrashIcon } from "./common";
import { useWidget } from "./context";
import { rectOf, useLayoutTick, viewport } from "./hooks";

function firstImage(files: Iterable<File>): File | null {
    for (const file of files) if (file.type.startsWith("image/")) return file;
    return null;
}

function scrollableAncestor(el: Element): Element | null {
    for (let cur = el.parentElement; cur; cur = cur.parentElement) {
        const style = cur.ownerDocument.defaultView?.getComputedStyle(cur);
        if (style && /(auto|scroll)/u.test(style.overflowY) && cur.scrollHeight > cur.clientHeight) return cur;
    }
    return null;
}

export function DropZone(props: {
    target: ImageTarget;
    close: () => void;
    setBusy: (busy: boolean) => void;
}) {
    const { ctl } = useWidget();
    const { target } = props;
    useLayoutTick(ctl.win, true);
    const [dragging, setDragging] = useState(false);
    const [uploading, setUploading] = useState(false);
    const input = useRef<HTMLInputElement>(null);

    const upload = async (file: File) => {
        setUploading(true);
        props.setBusy(true);
        try {
            const answer = await ctl.api.replaceImage(replaceDescriptor(target), file, file.name);
            if (!target.source) ctl.quiet(() => updateImageSources(ctl.doc, target.imagePath, answer.url));
            props.close();
        } catch (error) {
            ctl.fail("Image replace failed", error);
        } finally {
            setUploading(false);
            props.setBusy(false);
        }
    };
    const latestUpload = useRef(upload);
    latestUpload.current = upload;

    useEffect(() => {
        const onPaste = (event: ClipboardEvent) => {
            const items = Array.from(event.clipboardData?.items ?? []);
            const item = items.find((entry) => entry.kind === "file" && entry.type.startsWith("image/"));
            const file = item?.getAsFile();
            if (!file) return;
            event.preventDefault();
            void latestUpload.current(file);
        };
        ctl.doc.addEventListener("paste", onPaste);
        return () => ctl.doc.removeEventListener("paste", onPaste);
    }, [ctl]);

    const rect = rectOf(target.element);
    const view = viewport(ctl.win);
    if (!rect || rect.bottom < 0 || rect.top > view.height || rect.right < 0 || rect.left > view.width) return null;
    const remove = async () => {
        if (!target.source) return;
        const removed = await ctl.overwrite(target.source, "", "Image delete failed");
        if (removed) props.close();
    };
    return (
        <div
            class={"drop-zone" + (dragging ? " dragging" : "")}
            style={{ left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px` }}
            onClick={() => !uploading && input.current?.click()}
            onDragEnter={(event) => {
                event.preventDefault();
                setDragging(true);
            }}
            onDragOver={(event) => event.preventDefault()}
            onDragLeave={(event) => {
                const into = event.relatedTarget as Node | null;
                if (!into || !(event.currentTarget as HTMLElement).contains(into)) setDragging(false);
            }}
            onDrop={(event) => {
                event.preventDefault();
                setDragging(false);
                const file = firstImage(Array.from(event.dataTransfer?.files ?? []));
                if (file && !uploading) void upload(file);
            }}
            onWheel={(event) => {
                const scroller = scrollableAncestor(target.element);
                if (scroller) scroller.scrollBy(event.deltaX, event.deltaY);
                else ctl.win.scrollBy(event.deltaX, event.deltaY);
            }}
        >
            {uploading ? (
                <>
                    <Spinner />
                    <span>Uploading...</span>
                </>
            ) : dragging ? (
                <strong>Drop to replace</strong>
            ) : (
                <>
                    <strong>Click, drop, or paste to replace</strong>
                    <span class="small mono ellipsis" style={{ maxWidth: "100%" }}>
                        {target.imagePath}
                    </span>
                </>
            )}
            {target.source && !uploading && (
                <button
                    class="icon-btn remove"
                    title="Remove image from markdown"
                    onClick={(event) => {
                        event.stopPropagation();
                        void remove();
                    }}
                >
                    <TrashIcon />
                </button>
            )}
            <input
                ref={input}
                type="file"
                accept="image/*"
                style={{ display: "none" }}
                onClick={(event) => event.stopPropagation()}
                onChange={(event) => {
                    const picked = (event.target as HTMLInputElement).files;
                    const file = picked ? firstImage(Array.from(picked)) : null;
                    (event.target as HTMLInputElement).value = "";
                    if (file) void upload(file);
                }}
            />
        </div>
    );
}
