// The dev server's JSON API as the widget calls it: where the server is, and one function per route.
import type {
    CreateCommentRequest,
    DiffResponse,
    ReadLinesResponse,
    Reply,
    ReplaceDescriptor,
    ReplaceImageResponse,
    Status,
    Thread,
    WriteLinesResponse,
} from "./types";

export const DEFAULT_PORT = 7890;
export const OVERLAY_PATH = "/_tarvic/overlay.js";

/** The port of the address the script was loaded from; the default when it names none or is unreadable. */
export function portFromScriptSrc(src: string | null | undefined): number {
    if (!src) return DEFAULT_PORT;
    let url: URL;
    try {
        url = new URL(src);
    } catch {
        return DEFAULT_PORT;
    }
    const port = Number.parseInt(url.port, 10);
    return Number.isInteger(port) && port > 0 && port <= 65535 ? port : DEFAULT_PORT;
}

export function apiBase(port: number): string {
    return `http://localhost:${port}/api`;
}

/** The script element that loaded the widget: the running script, else one whose address is the overlay's. */
export function findOwnScript(doc: Document): HTMLScriptElement | null {
    const current = doc.currentScript;
    if (current instanceof HTMLScriptElement && current.src) return current;
    for (const script of Array.from(doc.getElementsByTagName("script"))) {
        try {
            if (script.src && new URL(script.src).pathname === OVERLAY_PATH) return script;
        } catch {
            // an unreadable address is not ours
        }
    }
    return null;
}

export class ApiError extends Error {}

type Fetch = typeof fetch;

const JSON_HEADERS = { "Content-Type": "application/json" };

function statusText(res: Response): string {
    return `${res.status} ${res.statusText}`;
}

export class Api {
    constructor(
        readonly base: string,
        private readonly fetchImpl: Fetch = (input, init) => fetch(input, init),
    ) {}

    private async json<T>(path: string, init?: RequestInit, failure = "API error: "): Promise<T> {
        const res = await this.fetchImpl(this.base + path, init);
        if (!res.ok) throw new ApiError(failure + statusText(res));
        return (await res.json()) as T;
    }

    private send<T>(method: string, path: string, body: unknown): Promise<T> {
        return this.json<T>(path, { method, headers: JSON_HEADERS, body: JSON.stringify(body) });
    }

    status(): Promise<Status> {
        return this.json<Status>("/status");
    }

    listComments(pageUrl: string): Promise<Thread[]> {
        return this.json<Thread[]>("/comments?" + new URLSearchParams({ page_url: pageUrl }).toString());
    }

    createComment(request: CreateCommentRequest): Promise<Thread> {
        return this.send<Thread>("POST", "/comments", request);
    }

    reply(id: string, body: string, author: string): Promise<Reply> {
        return this.send<Reply>("POST", `/comments/${encodeURIComponent(id)}/reply`, { body, author });
    }

    resolve(id: string): Promise<unknown> {
        const path = `/comments/${encodeURIComponent(id)}/resolve`;
        return this.json(path, { method: "POST" }, "Resolve failed: ");
    }

    remove(id: string): Promise<unknown> {
        const path = `/comments/${encodeURIComponent(id)}`;
        return this.json(path, { method: "DELETE" }, "Delete failed: ");
    }

    readLines(path: string, start: number, end: number): Promise<ReadLinesResponse> {
        const query = new URLSearchParams({ path, start: String(start), end: String(end) });
        return this.json<ReadLinesResponse>("/files?" + query.toString());
    }

    writeLines(path: string, start: number, end: number, content: string): Promise<WriteLinesResponse> {
        return this.send<WriteLinesResponse>("PUT", "/files", { path, start, end, content });
    }

    diff(): Promise<DiffResponse> {
        return this.json<DiffResponse>("/diff");
    }

    async replaceImage(descriptor: ReplaceDescriptor, file: Blob, fileName: string): Promise<ReplaceImageResponse> {
        const form = new FormData();
        form.append("descriptor", JSON.stringify(descriptor));
        form.append("file", file, fileName);
        const res = await this.fetchImpl(this.base + "/images/replace", { method: "POST", body: form });
        if (res.ok) return (await res.json()) as ReplaceImageResponse;
        throw new ApiError(await imageErrorText(res));
    }
}

async function imageErrorText(res: Response): Promise<string> {
    try {
        const body: unknown = await res.json();
        if (body && typeof body === "object" && typeof (body as { error?: unknown }).error === "string") {
            return (body as { error: string }).error;
        }
    } catch {
        // not JSON: the status says it
    }
    return statusText(res);
}
