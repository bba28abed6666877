// The @xterm/headless peer of the terminal benchmark: the same streams in 4 KiB chunks at the same
// sizes with 10,000 lines of scrollback, printed as JSON lines. FORM is how much Unicode work the
// peer does: "default" (its built-in widths), "unicode11" (the Unicode 11 addon's widths) or
// "graphemes" (the Unicode 11 and grapheme addons loaded, widths and clusters of Unicode 15, the
// work tarvic's emulator does on every character).
//   node xterm_bench.mjs throughput STREAMS_DIR [MIN_SECONDS [STREAM [FORM]]]
//   node --expose-gc xterm_bench.mjs memory COLS ROWS FILE
import { createRequire } from 'node:module';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The package is installed for the conformance harness (tests/conformance/install.sh).
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../tests/conformance/package.json'));
const { Terminal } = require('@xterm/headless');
const { Unicode11Addon } = require('@xterm/addon-unicode11');
const { UnicodeGraphemesAddon } = require('@xterm/addon-unicode-graphemes');

const CHUNK = 4096;
const GEOMETRIES = [[80, 24], [200, 50]];

const FORMS = ['default', 'unicode11', 'graphemes'];

function makeTerminal(cols, rows, form = 'default') {
  const term = new Terminal({ cols, rows, scrollback: 10000, allowProposedApi: true, logLevel: 'off' });
  if (form !== 'default') {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
  }
  // The grapheme addon makes its own version ("15-graphemes") the active one.
  if (form === 'graphemes') term.loadAddon(new UnicodeGraphemesAddon());
  return term;
}

// Writes every chunk and resolves once the last one has been parsed.
function feed(term, bytes) {
  return new Promise((resolve) => {
    for (let at = 0; at < bytes.length; at += CHUNK) {
      const chunk = bytes.subarray(at, Math.min(at + CHUNK, bytes.length));
      if (at + CHUNK >= bytes.length) term.write(chunk, resolve); else term.write(chunk);
    }
    if (bytes.length === 0) resolve();
  });
}

async function throughput(dir, minSeconds, only, form) {
  if (!FORMS.includes(form)) throw new Error(`unknown form ${form}: one of ${FORMS.join(', ')}`);
  const probe = makeTerminal(1, 1, form);
  const unicode = probe.unicode.activeVersion;
  probe.dispose();
  const files = readdirSync(dir).filter((f) => f.endsWith('.bin'))
    .filter((f) => !only || f === `${only}.bin`).sort();
  for (const file of files) {
    const bytes = new Uint8Array(readFileSync(join(dir, file)));
    for (const [cols, rows] of GEOMETRIES) {
      let iterations = 0;
      let elapsed = 0;
      // One warm-up run lets the JIT settle, as the C++ runs get their own warm-up.
      await feed(makeTerminal(cols, rows, form), bytes);
      // CPU time of the process (the parser's thread and the collector's), as the native
      // harness measures its own: other work on the machine does not count.
      while (elapsed < minSeconds * 1e6 || iterations < 1) {
        const term = makeTerminal(cols, rows, form);
        const start = process.cpuUsage();
        await feed(term, bytes);
        const used = process.cpuUsage(start);
        elapsed += used.user + used.system;
        term.dispose();
        iterations++;
      }
      const mbs = (bytes.length * iterations) / (elapsed / 1e6) / (1024 * 1024);
      console.log(JSON.stringify({ emulator: 'xterm', form, unicode,
                                   stream: file.replace(/\.bin$/, ''),
                                   geometry: `${cols}x${rows}`, mbs }));
    }
  }
}

async function memory(cols, rows, file) {
  const bytes = new Uint8Array(readFileSync(file));
  global.gc?.();
  const before = process.memoryUsage().rss;
  const term = makeTerminal(cols, rows);
  await feed(term, bytes);
  global.gc?.();
  const after = process.memoryUsage().rss;
  console.log(JSON.stringify({ emulator: 'xterm', cols, rows,
                               scrollback: term.buffer.normal.baseY, rss: after - before }));
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'throughput') await throughput(args[0], Number(args[1] ?? 1), args[2], args[3] ?? 'default');
else if (mode === 'memory') await memory(Number(args[0]), Number(args[1]), args[2]);
else { console.error('usage: xterm_bench.mjs throughput DIR [SECONDS] | memory COLS ROWS FILE'); process.exit(2); }
