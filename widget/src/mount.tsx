// Mounting the widget in a shadow root at the end of the page's body.
import { render } from "preact";
import { Api, apiBase } from "./api";
import { isApplePlatform } from "./keys";
import { ROOT_ID } from "./page/elements";
import { App } from "./ui/App";
import { SHADOW_CSS } from "./ui/styles";

export const MOUNT_ID = "tarvic-shadow-mount";

/** Builds the host, its shadow root and the mount element, and renders the widget into it. */
export function mount(win: Window, port: number): HTMLElement | null {
    const doc = win.document;
    if (doc.getElementById(ROOT_ID)) return null;
    const host = doc.createElement("div");
    host.id = ROOT_ID;
    host.style.display = "contents";
    doc.body.appendChild(host);
    const shadow = host.attachShadow({ mode: "open", delegatesFocus: true });
    const style = doc.createElement("style");
    style.textContent = SHADOW_CSS;
    shadow.appendChild(style);
    const root = doc.createElement("div");
    root.id = MOUNT_ID;
    shadow.appendChild(root);
    // Typing in the widget's fields is not the page's business.
    for (const type of ["keydown", "keyup", "keypress"]) root.addEventListener(type, (e) => e.stopPropagation());
    const api = new Api(apiBase(port));
    render(<App api={api} win={win} port={port} apple={isApplePlatform(win.navigator)} />, root);
    return host;
}
