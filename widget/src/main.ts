// Entry of the overlay script: finds the dev server's port and mounts the widget once the page is parsed.
import { findOwnScript, portFromScriptSrc } from "./api";
import { mount } from "./mount";

// The script element is only known while the script itself runs.
const port = portFromScriptSrc(findOwnScript(document)?.src);
if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", () => mount(window, port), { once: true });
} else mount(window, port);
