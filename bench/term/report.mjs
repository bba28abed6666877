// The terminal benchmark's table from the measurements of bench/term_bench.sh: MB/s per stream
// and emulator (the median over the rounds), tarvic's ratios to the faster peer doing the same
// Unicode work and to xterm's default form, memory over 10,000 lines of history, and the targets
// each row misses. Usage: node report.mjs WORK_DIR
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const MIB = 1024 * 1024;
const rows = new Map();  // "stream geometry" -> { key: [MB/s of each round] }

function add(stream, geometry, key, value) {
  const name = `${stream} ${geometry}`;
  if (!rows.has(name)) rows.set(name, { stream, geometry, values: {} });
  (rows.get(name).values[key] ??= []).push(value);
}

for (const file of readdirSync(dir).filter((f) => /^native_.*\.json$/.test(f))) {
  for (const b of JSON.parse(readFileSync(join(dir, file), 'utf8')).benchmarks) {
    const [kind, stream, geometry] = b.name.split('/');
    const key = { tarvic_feed: 'feed', tarvic_feed_diff: 'diff', libvterm: 'libvterm' }[kind];
    add(stream, geometry, key, b.bytes_per_second / MIB);
  }
}
const lines = (name) => readFileSync(join(dir, name), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const XTERM = { default: 'xterm', unicode11: 'xterm11', graphemes: 'xtermG' };
for (const x of lines('xterm.jsonl')) add(x.stream, x.geometry, XTERM[x.form], x.mbs);

const median = (values) => {
  if (!values?.length) return undefined;
  const v = [...values].sort((a, b) => a - b);
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};
const fmt = (v, digits = 1) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(digits));
// Targets: feed at least 3x the faster peer on every stream; feed + diff at least 1.5x on wide and
// clustered text, at least 1x elsewhere. The peers are those doing the Unicode work tarvic does:
// libvterm and xterm with both addons. xterm with the Unicode 11 addon alone takes widths but joins
// no clusters; its ratio is printed beside the default form's.
const FEED_TARGET = 3;
const diffTarget = (stream) => (stream === 'wide_chars' ? 1.5 : 1);
const mark = (ratio, target) => `${fmt(ratio, 2)} ${ratio >= target ? 'met' : '**missed**'}`;
const missed = [];
const out = [];
out.push('xterm: default widths; xterm 11: the Unicode 11 addon; xterm 11+graphemes: the grapheme addon too (Unicode 15 clusters). ' +
         'Faster peer: the faster of libvterm and xterm 11+graphemes, the two doing the width and cluster work tarvic does.');
out.push('');
out.push('| stream | size | tarvic feed | tarvic feed+diff | libvterm | xterm | xterm 11 | xterm 11+graphemes | feed / faster peer (≥ 3) | feed+diff / faster peer (≥ 1; wide_chars ≥ 1.5) | feed / xterm 11 | feed / xterm default | feed+diff / xterm default |');
out.push('|---|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of [...rows.values()].sort((a, b) => (a.stream + a.geometry).localeCompare(b.stream + b.geometry))) {
  const m = Object.fromEntries(Object.entries(r.values).map(([k, v]) => [k, median(v)]));
  const peer = Math.max(m.libvterm ?? 0, m.xtermG ?? 0);
  const feedRatio = m.feed / peer;
  const diffRatio = m.diff / peer;
  out.push(`| ${r.stream} | ${r.geometry} | ${fmt(m.feed)} | ${fmt(m.diff)} | ${fmt(m.libvterm)} | ${fmt(m.xterm)} | ` +
           `${fmt(m.xterm11)} | ${fmt(m.xtermG)} | ${mark(feedRatio, FEED_TARGET)} | ${mark(diffRatio, diffTarget(r.stream))} | ` +
           `${fmt(m.feed / m.xterm11, 2)} | ${fmt(m.feed / m.xterm, 2)} | ${fmt(m.diff / m.xterm, 2)} |`);
  if (!(feedRatio >= FEED_TARGET)) missed.push(`feed ≥ ${FEED_TARGET}x the faster peer: ${r.stream} ${r.geometry} (${fmt(feedRatio, 2)}x)`);
  if (!(diffRatio >= diffTarget(r.stream))) {
    missed.push(`feed+diff ≥ ${diffTarget(r.stream)}x the faster peer: ${r.stream} ${r.geometry} (${fmt(diffRatio, 2)}x)`);
  }
}

out.push('');
out.push('| size | tarvic MiB | libvterm MiB | xterm MiB | tarvic / libvterm |');
out.push('|---|---|---|---|---|');
const memory = new Map();
for (const m of lines('memory.jsonl')) {
  const key = `${m.cols}x${m.rows}`;
  if (!memory.has(key)) memory.set(key, {});
  memory.get(key)[m.emulator] = m;
}
for (const [size, m] of memory) {
  const ratio = m.tarvic.rss / m.libvterm.rss;
  out.push(`| ${size} | ${fmt(m.tarvic.rss / MIB)} | ${fmt(m.libvterm.rss / MIB)} | ${fmt(m.xterm.rss / MIB)} | ${fmt(ratio, 2)} |`);
  for (const e of ['tarvic', 'libvterm', 'xterm']) {
    if (m[e].scrollback !== 10000) out.push(`(${e} held ${m[e].scrollback} history lines at ${size})`);
  }
  if (size === '200x50' && !(ratio <= 0.5)) missed.push(`memory ≤ half of libvterm's at 200x50 (${fmt(ratio, 2)})`);
}
out.push('');
out.push(missed.length === 0 ? 'Every target met.' : `Targets missed:\n${missed.map((m) => `- ${m}`).join('\n')}`);
console.log(out.join('\n'));
