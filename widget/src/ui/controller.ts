// What the interface does against the server: each action calls the API, reports failures and reloads.
import type { Api } from "../api";
import { PhraseCache } from "../diff/words";
import { EscapeClaims } from "../keys";
import { insideWidget } from "../page/elements";
import type { Action, State } from "../store";
import { makeNotification } from "../store";
import type { CreateCommentRequest, DomElementAnchor, SourceInfo } from "../types";

export class Controller {
    readonly escape = new EscapeClaims();
    readonly phrases = new PhraseCache();
    state: State;

    constructor(
        readonly api: Api,
        readonly win: Window,
        readonly port: number,
        readonly apple: boolean,
        private readonly dispatchImpl: (action: Action) => void,
        initial: State,
    ) {
        this.state = initial;
    }

    get doc(): Document {
        return this.win.document;
    }

    /** The page's path: the location's path name, without query or fragment. */
    pagePath(): string {
        return this.win.location.pathname;
    }

    private observer: MutationObserver | null = null;

    /** Watches the page's content (outside the widget) and calls `onChange` 50 ms after the last change. */
    observePage(onChange: () => void): () => void {
        let timer = 0;
        const observer = new MutationObserver((records) => {
            if (records.every((record) => insideWidget(record.target))) return;
            this.win.clearTimeout(timer);
            timer = this.win.setTimeout(onChange, 50);
        });
        observer.observe(this.doc.body, { childList: true, subtree: true, characterData: true });
        this.observer = observer;
        return () => {
            observer.disconnect();
            this.win.clearTimeout(timer);
            this.observer = null;
        };
    }

    /** Changes the page without counting it as a change of the page's content. */
    quiet(change: () => void): void {
        change();
        this.observer?.takeRecords();
    }

    dispatch(action: Action): void {
        this.dispatchImpl(action);
    }

    fail(title: string, error: unknown): void {
        console.error(`[tarvic] ${title}:`, error);
        this.dispatch({ type: "ADD_NOTIFICATION", notification: makeNotification("error", title, error) });
    }

    async connect(): Promise<boolean> {
        try {
            const status = await this.api.status();
            this.dispatch({ type: "SET_STATUS", status });
            console.log(`[tarvic] Connected to project "${status.project_name}" (v${status.version})`);
            return true;
        } catch {
            console.warn("[tarvic] Could not connect to dev server. Is `tarvic dev` running?");
            this.dispatch({ type: "SET_CONNECTED", connected: false });
            return false;
        }
    }

    /** Loads the page's threads; an answer for a page the browser has left since is dropped. */
    async loadComments(): Promise<void> {
        const path = this.pagePath();
        try {
            const comments = await this.api.listComments(path);
            if (this.pagePath() === path) this.dispatch({ type: "SET_COMMENTS", comments });
        } catch {
            // the previous list stays
        }
    }

    async loadDiff(): Promise<void> {
        try {
            const diff = await this.api.diff();
            this.dispatch({ type: "SET_DIFF", diff });
        } catch {
            // no diff: no markers
        }
    }

    private get author(): string {
        return this.state.status?.user ?? "";
    }

    /** Runs a change of the page's threads; reports a failure, else reloads the threads. */
    private async changeThreads(call: () => Promise<unknown>, failure: string): Promise<boolean> {
        try {
            await call();
        } catch (error) {
            this.fail(failure, error);
            return false;
        }
        await this.loadComments();
        return true;
    }

    /** Posts a thread on the page, on an element when an anchor is given. Returns whether it was stored. */
    postComment(text: string, anchor?: DomElementAnchor): Promise<boolean> {
        if (!this.state.status) return Promise.resolve(false);
        const request: CreateCommentRequest = {
            pageUrl: this.pagePath(),
            body: text,
            author: this.author,
            commentType: anchor ? "rendered-element" : "rendered-page",
        };
        if (anchor) request.anchor = anchor;
        return this.changeThreads(() => this.api.createComment(request), "Couldn't post comment");
    }

    postReply(threadId: string, text: string): Promise<boolean> {
        if (!this.state.status) return Promise.resolve(false);
        return this.changeThreads(() => this.api.reply(threadId, text, this.author), "Couldn't post reply");
    }

    resolve(threadId: string): Promise<boolean> {
        return this.changeThreads(() => this.api.resolve(threadId), "Couldn't resolve comment");
    }

    remove(threadId: string): Promise<boolean> {
        return this.changeThreads(() => this.api.remove(threadId), "Couldn't delete comment");
    }

    /** Reads a source range, changes it and writes it back; `change` answers null to write nothing. */
    async rewrite(
        source: SourceInfo,
        failure: string,
        change: (text: string) => string | null,
    ): Promise<void> {
        try {
            const { content } = await this.api.readLines(source.file, source.start, source.end);
            const next = change(content);
            if (next === null) return;
            if (next === content) {
                console.warn("[tarvic] rewrite produced identical content, nothing to write");
                return;
            }
            await this.api.writeLines(source.file, source.start, source.end, next);
        } catch (error) {
            this.fail(failure, error);
        }
    }

    async overwrite(source: SourceInfo, content: string, failure: string): Promise<boolean> {
        try {
            await this.api.writeLines(source.file, source.start, source.end, content);
            return true;
        } catch (error) {
            this.fail(failure, error);
            return false;
        }
    }

    /** Starts a comment on an element: its open threads when it has some, else a new thread. */
    startComment(element: Element, anchor: DomElementAnchor, openThreadIds: string[]): void {
        if (openThreadIds.length > 0) {
            this.dispatch({ type: "OPEN_POPOVER", popover: { mode: "view", element, commentIds: openThreadIds } });
        } else {
            this.dispatch({ type: "SELECT_ELEMENT", element, anchor });
        }
    }
}
