// Keyboard shortcuts of the widget and the claims that menus and popovers put on the Escape key.

export type ShortcutId = "toggle-review" | "toggle-tour" | "toggle-comments";

export interface Shortcut {
    id: ShortcutId;
    label: string;
    key: string;
}

export const SHORTCUTS: readonly Shortcut[] = [
    { id: "toggle-review", label: "Toggle inspect mode", key: "I" },
    { id: "toggle-tour", label: "Walk branch diff", key: "T" },
    { id: "toggle-comments", label: "Toggle comments panel", key: "C" },
];

export interface KeyLike {
    key: string;
    metaKey: boolean;
    ctrlKey: boolean;
    shiftKey: boolean;
    altKey?: boolean;
    repeat: boolean;
}

/** The shortcut a key press makes: Cmd or Ctrl, Shift and a letter; repeats make none. */
export function matchShortcut(event: KeyLike): ShortcutId | null {
    if (event.repeat || !event.shiftKey || !(event.metaKey || event.ctrlKey) || event.altKey) return null;
    const key = event.key.toUpperCase();
    return SHORTCUTS.find((shortcut) => shortcut.key === key)?.id ?? null;
}

export function isApplePlatform(nav: { platform?: string; userAgent?: string }): boolean {
    return /Mac|iPhone|iPad|iPod/u.test(nav.platform || nav.userAgent || "");
}

export function shortcutText(id: ShortcutId, apple: boolean): string {
    const key = SHORTCUTS.find((shortcut) => shortcut.id === id)!.key;
    return apple ? `\u2318\u21e7${key}` : `Ctrl+Shift+${key}`;
}

export type TourKey = "next" | "prev" | "exit";

export function tourKey(key: string): TourKey | null {
    if (key === "j" || key === "ArrowDown" || key === "PageDown") return "next";
    if (key === "k" || key === "ArrowUp" || key === "PageUp") return "prev";
    if (key === "Escape") return "exit";
    return null;
}

const EDITABLE = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';

/** True when a key press goes to a text field: an input, a text area or an editable element. */
export function isTypingTarget(target: EventTarget | null): boolean {
    if (!target || typeof (target as Element).tagName !== "string") return false;
    const el = target as HTMLElement;
    const tag = el.tagName.toUpperCase();
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true) return true;
    return el.closest?.(EDITABLE) != null;
}

/**
 * Open menus and popovers claim Escape; the newest claim gets the key before the widget's own
 * Escape actions (leaving inspect mode, ending the tour).
 */
export class EscapeClaims {
    private readonly claims: (() => void)[] = [];

    claim(handler: () => void): () => void {
        this.claims.push(handler);
        return () => {
            const at = this.claims.lastIndexOf(handler);
            if (at >= 0) this.claims.splice(at, 1);
        };
    }

    /** Gives Escape to the newest claim; false when nothing claimed it. */
    handle(): boolean {
        const handler = this.claims[this.claims.length - 1];
        if (!handler) return false;
        handler();
        return true;
    }

    get claimed(): boolean {
        return this.claims.length > 0;
    }
}
