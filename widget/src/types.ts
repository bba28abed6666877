// Records exchanged with the dev server, in the shapes its JSON answers use.

export interface Status {
    project_name: string;
    user: string;
    version: string;
    doc_roots: string[];
    artifact_id?: string;
    artifact_title?: string;
}

export interface DomElementAnchor {
    pageUrl: string;
    selector: string;
    contentSnapshot: string;
    tagName: string;
    precedingHeading?: string;
    selectedText?: string;
    selectionStart?: number;
    selectionEnd?: number;
}

export interface Reply {
    id: string;
    author: string;
    timestamp: string;
    text: string;
}

export interface Thread {
    id: string;
    commentType: string;
    state: string;
    domAnchor?: DomElementAnchor;
    author: string;
    timestamp: string;
    text: string;
    replies: Reply[] | Record<string, Reply>;
}

/** A thread as the widget keeps it: the server's record with its resolved flag. */
export interface CommentThread extends Thread {
    resolved: boolean;
}

export interface CreateCommentRequest {
    pageUrl: string;
    body: string;
    author: string;
    commentType: "rendered-element" | "rendered-page";
    anchor?: DomElementAnchor;
}

export interface DiffHunk {
    oldStart: number;
    oldLines: number;
    newStart: number;
    newLines: number;
    changedNewStart: number;
    changedNewLines: number;
    oldText: string;
    newText: string;
}

export type FileStatus = "added" | "modified" | "deleted" | "renamed" | "copied" | "untracked";

export interface DiffFile {
    path: string;
    status: FileStatus;
    hunks: DiffHunk[];
}

export interface DiffResponse {
    files: DiffFile[];
    headSha: string | null;
}

export interface ReadLinesResponse {
    content: string;
    filePath: string;
}

export interface WriteLinesResponse {
    success: boolean;
    linesWritten: number;
}

export type ReplaceDescriptor =
    | { kind: "markdown"; file: string; start: number; end: number; srcAsAuthored: string }
    | { kind: "raw"; src: string };

export interface ReplaceImageResponse {
    success: boolean;
    url: string;
    filePath: string;
    replacements: number;
}

/** Where a rendered block came from: a file and its 1-based inclusive line range. */
export interface SourceInfo {
    file: string;
    start: number;
    end: number;
    imagePath?: string;
}
