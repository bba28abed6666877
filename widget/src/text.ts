// Small text helpers of the interface: initials, relative times, path segments.

/** First letters of the first two parts of a name split at white space, ".", "_" and "-". */
export function initials(name: string): string {
    return name
        .split(/[\s._-]+/u)
        .filter((part) => part.length > 0)
        .slice(0, 2)
        .map((part) => Array.from(part)[0]!.toUpperCase())
        .join("");
}

/** A time as a phrase relative to now. */
export function relativeTime(timestamp: string, now: number = Date.now()): string {
    const then = Date.parse(timestamp);
    if (Number.isNaN(then)) return "";
    const seconds = Math.round((now - then) / 1000);
    if (seconds < 45) return "just now";
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return `${minutes}m ago`;
    const hours = Math.round(minutes / 60);
    if (hours < 24) return `${hours}h ago`;
    const days = Math.round(hours / 24);
    if (days < 30) return `${days}d ago`;
    return new Date(then).toLocaleDateString();
}

export function lastSegment(path: string): string {
    const parts = path.split("/");
    return parts[parts.length - 1] ?? path;
}

export function firstLine(text: string): string {
    return text.split("\n", 1)[0] ?? "";
}

export function truncate(text: string, max: number): string {
    return text.length > max ? text.slice(0, max) + "…" : text;
}

export function plural(n: number, one: string, many: string): string {
    return `${n} ${n === 1 ? one : many}`;
}
