// Writes the byte streams the terminal benchmark feeds to every emulator: generated ones (the
// same bytes on every run) and output of real programs recorded in a pseudo-terminal.
// Usage: node streams.mjs OUTDIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const ESC = '\x1b';
const CSI = ESC + '[';
const TARGET = 4 * 1024 * 1024;  // bytes per generated stream

// A small deterministic generator (mulberry32), so the streams are the same on every run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ('the quick brown fox jumps over lazy dog terminal emulator reflow scrollback ' +
  'buffer cursor screen render frame session daemon viewer snapshot stream escape sequence ' +
  'parser state width cluster grapheme colour attribute underline bold italic').split(' ');

function words(rnd, length) {
  let out = '';
  while (out.length < length) out += WORDS[Math.floor(rnd() * WORDS.length)] + ' ';
  return out.slice(0, length);
}

function fill(make) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < TARGET; i++) {
    const part = make(i);
    parts.push(part);
    size += Buffer.byteLength(part);
  }
  return parts.join('');
}

// Lines of 20 to 300 characters: most wrap at 80 columns, some at 200.
function plainWrap() {
  const rnd = random(1);
  return fill(() => words(rnd, 20 + Math.floor(rnd() * 280)) + '\r\n');
}

// An `ls -l`-like listing with 16-colour, 256-colour and direct colours on every line.
function sgrListing() {
  const rnd = random(2);
  return fill((i) => {
    const perm = `${CSI}1;34md${CSI}0m${CSI}33mrwx${CSI}31mr-x${CSI}32mr-x${CSI}0m`;
    const size = `${CSI}38;5;${Math.floor(rnd() * 256)}m${String(Math.floor(rnd() * 1e6)).padStart(8)}${CSI}39m`;
    const date = `${CSI}2mDec ${1 + (i % 28)} 12:${String(i % 60).padStart(2, '0')}${CSI}22m`;
    const name = `${CSI}38;2;${i % 256};${(i * 7) % 256};${(i * 13) % 256}m${words(rnd, 8 + Math.floor(rnd() * 30)).trim()}${CSI}0m`;
    return `${perm} ${String(i % 9).padStart(2)} user group ${size} ${date} ${name}\r\n`;
  });
}

// A full-screen application: alternate screen, every row rewritten per frame with a status line.
function fullRedraw() {
  const rnd = random(3);
  let out = `${CSI}?1049h${CSI}?25l`;
  out += fill((frame) => {
    let f = `${CSI}H`;
    for (let r = 1; r <= 50; r++) {
      const colour = r === 1 ? `${CSI}7m` : `${CSI}${30 + (r % 8)}m`;
      f += `${CSI}${r};1H${colour}${words(rnd, 40 + Math.floor(rnd() * 160))}${CSI}0m${CSI}K`;
    }
    return f + `${CSI}50;1H${CSI}1;44m frame ${frame} ${CSI}0m${CSI}K`;
  });
  return out + `${CSI}?25h${CSI}?1049l`;
}

const WIDE = '中文字符表示宽度测试日本語のテキスト한국어텍스트全角ＡＢＣ🙂🚀🎉';

// Text mixing CJK, full-width letters and emoji with ASCII.
function wideChars() {
  const rnd = random(4);
  const chars = [...WIDE];
  return fill(() => {
    let line = '';
    const n = 10 + Math.floor(rnd() * 90);
    for (let i = 0; i < n; i++) {
      line += rnd() < 0.6 ? chars[Math.floor(rnd() * chars.length)] : WORDS[Math.floor(rnd() * WORDS.length)][0];
    }
    return line + '\r\n';
  });
}

// Lines of 2,000 to 10,000 characters, as a minified file or a long log record gives.
function longLines() {
  const rnd = random(5);
  return fill(() => words(rnd, 2000 + Math.floor(rnd() * 8000)) + '\r\n');
}

// A log view inside a scroll region between a title and a status line, updated in place.
function scrollRegions() {
  const rnd = random(6);
  let out = `${CSI}2;23r`;
  out += fill((i) => {
    let part = `${CSI}23;1H\n${CSI}32m[${i}]${CSI}0m ${words(rnd, 30 + Math.floor(rnd() * 60))}`;
    if (i % 8 === 0) part += `${ESC}7${CSI}1;1H${CSI}7m title ${i} ${CSI}0m${CSI}K${CSI}24;1Hstatus ${i}${CSI}K${ESC}8`;
    if (i % 50 === 0) part += `${CSI}5;1H${CSI}2L${CSI}10;1H${CSI}M`;
    return part;
  });
  return out + `${CSI}r`;
}

// Pieces of all the others, interleaved, each cut after a line end so no sequence is split.
function mix(streams) {
  const pieces = streams.map((s) => {
    const out = [];
    for (let i = 0; i < s.length;) {
      let end = s.indexOf('\n', i + 16384);
      end = end < 0 ? s.length : end + 1;
      out.push(s.slice(i, end));
      i = end;
    }
    return out;
  });
  let out = '';
  for (let i = 0; Buffer.byteLength(out) < TARGET; i++) {
    const list = pieces[i % pieces.length];
    out += list[Math.floor(i / pieces.length) % list.length];
  }
  return out;
}

// What real programs wrote into a 200x50 pseudo-terminal.
function recordInPty(command) {
  return execFileSync('script', ['-q', '-e', '-c', `stty cols 200 rows 50; ${command}`, '/dev/null'], {
    input: '', maxBuffer: 64 * 1024 * 1024, timeout: 60000,
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', TERM: 'xterm-256color' },
  });
}

// Exactly `lines` full rows of `cols` characters, then nothing: the memory measurement's input.
function fullRows(cols, lines) {
  const rnd = random(7);
  let out = '';
  for (let i = 0; i < lines; i++) out += words(rnd, cols - 1) + '.\r\n';
  return out;
}

const dir = process.argv[2];
mkdirSync(dir, { recursive: true });
const generated = {
  plain_wrap: plainWrap(), sgr_listing: sgrListing(), full_redraw: fullRedraw(),
  wide_chars: wideChars(), long_lines: longLines(), scroll_regions: scrollRegions(),
};
generated.mix = mix(Object.values(generated));
for (const [name, text] of Object.entries(generated)) writeFileSync(join(dir, `${name}.bin`), text);
writeFileSync(join(dir, 'recorded_ls.bin'),
              recordInPty('ls -lR --color=always /usr/share /usr/lib 2>/dev/null | head -n 60000'));
writeFileSync(join(dir, 'recorded_grep.bin'),
              recordInPty('grep --color=always -rn "int" /usr/include 2>/dev/null | head -n 40000'));
for (const [cols, rows] of [[80, 24], [200, 50]]) {
  writeFileSync(join(dir, `memory_${cols}x${rows}.mem`), fullRows(cols, 10000 + rows));
}
