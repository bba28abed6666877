// Writes the same N tasks (titles, statuses, priorities, labels and ~1 KB bodies, drawn from a
// fixed seed) as a tarvic project and as the task files of an initialised backlog.md project.
//   node generate.mjs COUNT TARVIC_PROJECT_DIR BACKLOG_TASKS_DIR
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [count, tarvicDir, backlogTasks] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
if (!Number.isInteger(count) || count <= 0 || !tarvicDir || !backlogTasks) {
    console.error("usage: node generate.mjs COUNT TARVIC_PROJECT_DIR BACKLOG_TASKS_DIR");
    process.exit(2);
}

// A small deterministic generator, so every run measures the same files.
let seed = 0x9e3779b9;
function random() {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const WORDS = (
    "the a login page form server cache session cookie user account password token request " +
    "response header button list view search index query report export import file folder " +
    "update delete create refresh retry timeout error message warning log metric chart table " +
    "column row filter sort order page limit offset screen window menu dialog field value " +
    "when after before while because so that and but with without into from over under"
).split(" ");
const VERBS = ["Fix", "Add", "Remove", "Speed up", "Document", "Refactor", "Test", "Rename"];
const STATUSES = ["To Do", "To Do", "In Progress", "Done", "Done"];
const PRIORITIES = ["high", "medium", "low"];
const LABELS = ["api", "web", "cli", "db", "docs"];

function sentence() {
    const words = [];
    const length = 8 + Math.floor(random() * 10);
    for (let i = 0; i < length; i++) words.push(pick(WORDS));
    words[0] = words[0][0].toUpperCase() + words[0].slice(1);
    return words.join(" ") + ".";
}

// Paragraphs of sentences until the body reaches about 1 KB.
function body() {
    const paragraphs = [];
    let size = 0;
    while (size < 900) {
        const sentences = [];
        for (let i = 0; i < 4; i++) sentences.push(sentence());
        const paragraph = sentences.join(" ");
        paragraphs.push(paragraph);
        size += paragraph.length + 2;
    }
    return paragraphs.join("\n\n");
}

// Artifact id suffixes: the index scrambled by an odd multiplier (a bijection modulo 32^6) and
// written in the artifact id alphabet, so the ids are unique but do not sort by index.
const ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";
function suffix(index) {
    let n = Number((BigInt(index) * 2654435761n) % 1073741824n);
    let text = "";
    for (let i = 0; i < 6; i++) {
        text = ALPHABET[n % 32] + text;
        n = Math.floor(n / 32);
    }
    return text;
}

const yamlList = (items, indent) => items.map((item) => `${indent}- ${item}\n`).join("");

mkdirSync(join(tarvicDir, "templates"), { recursive: true });
mkdirSync(join(tarvicDir, "artifacts", "task"), { recursive: true });
mkdirSync(backlogTasks, { recursive: true });
writeFileSync(join(tarvicDir, "project.yaml"), "id: demo\nname: Demo\nalias: DEMO\n");
writeFileSync(
    join(tarvicDir, "templates", "task.md"),
    `---
display:
  icon: bug
schema:
  status:
    type: text
    label: Status
    hints: [pinned]
    options:
${STATUSES.filter((s, i) => STATUSES.indexOf(s) === i)
    .map((s) => `      - value: ${s}\n`)
    .join("")}  priority:
    type: text
    options:
${PRIORITIES.map((p) => `      - value: ${p}\n`).join("")}  tags:
    type: text
    multiple: true
---
A unit of work.
`,
);

for (let i = 1; i <= count; i++) {
    const title = `${pick(VERBS)} ${pick(WORDS)} ${pick(WORDS)} ${pick(WORDS)} ${i}`;
    const status = pick(STATUSES);
    const priority = pick(PRIORITIES);
    const labels = LABELS.filter(() => random() < 0.3);
    const text = body();

    const id = `DEMO-${suffix(i)}`;
    const tags = labels.length ? `tags:\n${yamlList(labels, "  ")}` : "";
    writeFileSync(
        join(tarvicDir, "artifacts", "task", `${id}.md`),
        `---\nid: ${id}\ntype: task\ntitle: ${title}\npriority: ${priority}\nstatus: ${status}\n` +
            `${tags}---\n${text}\n`,
    );

    // The layout backlog.md itself writes for `task create`: "task-N - Title-Slug.md", its front
    // matter keys in its own order, and the description between its section markers.
    const slug = title.replace(/ /g, "-");
    const backlogLabels = labels.length ? `labels:\n${yamlList(labels, "  ")}` : "labels: []\n";
    writeFileSync(
        join(backlogTasks, `task-${i} - ${slug}.md`),
        `---\nid: TASK-${i}\ntitle: ${title}\nstatus: ${status}\nassignee: []\n` +
            `created_date: '2025-01-01 10:00'\n${backlogLabels}dependencies: []\n` +
            `priority: ${priority}\nordinal: ${i * 1000}\n---\n\n## Description\n\n` +
            `<!-- SECTION:DESCRIPTION:BEGIN -->\n${text}\n<!-- SECTION:DESCRIPTION:END -->\n`,
    );
}
