// A DOM for the tests of page algorithms: jsdom, with CSS.escape from its reference implementation.
import { JSDOM } from "jsdom";
import cssEscape from "css.escape";

export interface TestDom {
    window: Window;
    document: Document;
}

/** A page at `url` with the given body. Also makes it the global DOM, as a browser script sees it. */
export function page(body: string, url = "http://localhost:3000/docs/guide"): TestDom {
    const dom = new JSDOM(`<!DOCTYPE html><html><head></head><body>${body}</body></html>`, {
        url,
        pretendToBeVisual: true,
    });
    const window = dom.window as unknown as Window;
    const globals = globalThis as Record<string, unknown>;
    for (const name of [
        "Node", "Element", "HTMLElement", "HTMLScriptElement", "Text", "Range", "Event", "KeyboardEvent",
        "MouseEvent", "PopStateEvent", "MutationObserver", "NodeFilter", "DocumentFragment", "SVGElement",
    ]) {
        globals[name] = (window as unknown as Record<string, unknown>)[name];
    }
    globals.window = window;
    globals.document = window.document;
    globals.navigator = window.navigator;
    globals.location = window.location;
    globals.requestAnimationFrame = window.requestAnimationFrame.bind(window);
    globals.cancelAnimationFrame = window.cancelAnimationFrame.bind(window);
    globals.CSS = { escape: cssEscape };
    (window as unknown as Record<string, unknown>).CSS = globals.CSS;
    return { window, document: window.document };
}

export function $(doc: Document, selector: string): Element {
    const el = doc.querySelector(selector);
    if (!el) throw new Error(`no element for ${selector}`);
    return el;
}
