// Word-level comparison of a change's old and new text: the phrases that the new text added.

/** The text a reader sees: Markdown line markers, emphasis, code ticks, images and link targets gone. */
export function plainText(markdown: string): string {
    return markdown
        .replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+/gmu, "")
        .replace(/^[ \t]*>[ \t]*/gmu, "")
        .replace(/^[ \t]*#{1,6}(?:[ \t]+|$)/gmu, "")
        .replace(/!\[[^\]]*\]\([^)]*\)/gu, "")
        .replace(/\[([^\]]*)\]\([^)]*\)/gu, "$1")
        .replace(/`/gu, "")
        .replace(/(\*\*|__)(.+?)\1/gu, "$2")
        .replace(/\*(.+?)\*/gu, "$1")
        .replace(/(^|[^\p{L}\p{N}])_(.+?)_(?![\p{L}\p{N}])/gu, "$1$2");
}

export function tokenize(text: string): string[] {
    return text.match(/\s+|[^\p{L}\p{N}_\s]+|[\p{L}\p{N}_]+/gu) ?? [];
}

// Larger comparisons are not worth holding the page for: the block is then shown tinted only.
const MAX_CELLS = 4_000_000;

/** For each token of `b`, whether it is outside the longest common subsequence with `a`. */
export function addedTokens(a: string[], b: string[]): boolean[] | null {
    const n = a.length;
    const m = b.length;
    if ((n + 1) * (m + 1) > MAX_CELLS) return null;
    const width = m + 1;
    const table = new Uint32Array((n + 1) * width);
    for (let i = n - 1; i >= 0; i--) {
        for (let j = m - 1; j >= 0; j--) {
            table[i * width + j] =
                a[i] === b[j]
                    ? table[(i + 1) * width + j + 1]! + 1
                    : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
        }
    }
    const added = new Array<boolean>(m).fill(true);
    for (let i = 0, j = 0; i < n && j < m; ) {
        if (a[i] === b[j]) {
            added[j] = false;
            i++;
            j++;
        } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) i++;
        else j++;
    }
    return added;
}

const isSpace = (token: string) => /^\s+$/u.test(token);

function phrasesOf(tokens: string[], added: boolean[]): string[] {
    const phrases: string[] = [];
    let phrase = "";
    let pending = "";
    const close = () => {
        if (phrase.trim().length >= 2) phrases.push(phrase.trim());
        phrase = "";
        pending = "";
    };
    tokens.forEach((token, i) => {
        if (added[i]) {
            phrase += pending + token;
            pending = "";
        } else if (phrase && isSpace(token)) pending += token;
        else close();
    });
    close();
    return phrases;
}

/** The phrases the new text added to the old one, or none when the change is not a word-level one. */
export function addedPhrases(oldText: string, newText: string): string[] {
    const oldPlain = plainText(oldText);
    const newPlain = plainText(newText);
    if (oldPlain === newPlain || oldPlain.trim() === "") return [];
    const newTokens = tokenize(newPlain);
    const added = addedTokens(tokenize(oldPlain), newTokens);
    if (!added) return [];
    let addedLength = 0;
    for (let i = 0; i < newTokens.length; i++) {
        if (!added[i]) continue;
        if (newTokens[i]!.includes("\n")) return [];
        addedLength += newTokens[i]!.length;
    }
    if (addedLength > newPlain.length / 2) return [];
    return phrasesOf(newTokens, added);
}

/** Remembers the phrases of the most recently used pairs of texts. */
export class PhraseCache {
    private readonly entries = new Map<string, string[]>();

    constructor(private readonly capacity = 256) {}

    get(oldText: string, newText: string): string[] {
        const key = oldText + "\u0000" + newText;
        let phrases = this.entries.get(key);
        if (phrases) this.entries.delete(key);
        else phrases = addedPhrases(oldText, newText);
        this.entries.set(key, phrases);
        if (this.entries.size > this.capacity) this.entries.delete(this.entries.keys().next().value!);
        return phrases;
    }

    clear(): void {
        this.entries.clear();
    }

    get size(): number {
        return this.entries.size;
    }
}
