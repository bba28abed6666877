// The frame of every popover anchored on a page element: placed beside it, following it, closable.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { placePopover } from "../geometry";
import { useWidget } from "./context";
import { rectOf, useEscapeClaim, useLayoutTick, useOutsidePress, viewport } from "./hooks";

export function Floating(props: {
    element: Element;
    width: number;
    onClose: () => void;
    label: string;
    children: ComponentChildren;
}) {
    const { ctl } = useWidget();
    useLayoutTick(ctl.win, true);
    useEscapeClaim(ctl, true, props.onClose);
    useOutsidePress(ctl.win, true, props.onClose);
    const ref = useRef<HTMLDivElement>(null);
    const [height, setHeight] = useState<number | null>(null);
    useLayoutEffect(() => {
        const measured = ref.current?.offsetHeight ?? 0;
        if (measured > 0 && Math.abs(measured - (height ?? 0)) > 1) setHeight(measured);
    });
    const gone = !props.element.isConnected;
    useEffect(() => {
        if (gone) props.onClose();
    }, [gone]);
    const rect = rectOf(props.element);
    if (!rect) return null;
    const place = placePopover(rect, props.width, height, viewport(ctl.win));
    const style: Record<string, string> = {
        left: `${place.left}px`,
        width: `${props.width}px`,
        maxHeight: `${place.maxHeight}px`,
    };
    if (place.top !== undefined) style.top = `${place.top}px`;
    if (place.bottom !== undefined) style.bottom = `${place.bottom}px`;
    return (
        <div ref={ref} class="popover card" style={style} role="dialog" aria-label={props.label}>
            {props.children}
        </div>
    );
}

export function CloseButton({ onClose, title = "Close" }: { onClose: () => void; title?: string }) {
    return (
        <button class="icon-btn" title={title} onClick={onClose}>
            ✕
        </button>
    );
}
