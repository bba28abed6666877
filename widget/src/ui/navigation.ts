// Following client-side navigation: the browser's history events and the page's own history writes.

export const LOCATION_EVENT = "tarvic:locationchange";

/**
 * Announces every push or replace of a history entry by the page as an event on the window.
 * Returns the function that puts the original methods back.
 */
export function watchHistory(win: Window): () => void {
    const history = win.history;
    const push = history.pushState;
    const replace = history.replaceState;
    const announce = () => win.dispatchEvent(new Event(LOCATION_EVENT));
    history.pushState = function (this: History, ...args: Parameters<History["pushState"]>) {
        push.apply(this, args);
        announce();
    };
    history.replaceState = function (this: History, ...args: Parameters<History["replaceState"]>) {
        replace.apply(this, args);
        announce();
    };
    return () => {
        history.pushState = push;
        history.replaceState = replace;
    };
}

/** Calls `onChange` whenever the page's path changes through history, whatever moved it. */
export function onPathChange(win: Window, onChange: (path: string) => void): () => void {
    let last = win.location.pathname;
    const check = () => {
        const path = win.location.pathname;
        if (path === last) return;
        last = path;
        onChange(path);
    };
    const restore = watchHistory(win);
    win.addEventListener("popstate", check);
    win.addEventListener(LOCATION_EVENT, check);
    return () => {
        restore();
        win.removeEventListener("popstate", check);
        win.removeEventListener(LOCATION_EVENT, check);
    };
}
