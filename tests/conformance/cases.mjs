// Byte streams fed to both emulators: generated ones, and output of real programs recorded in a
// pseudo-terminal with `script`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, symlinkSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ESC = '\x1b';
const CSI = ESC + '[';

function colouredListing() {
  let out = '';
  const names = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'eta', 'theta'];
  names.forEach((name, i) => {
    out += `${CSI}${30 + i}m${name}${CSI}0m ${CSI}${90 + i};${40 + ((i + 3) % 8)}m${name}${CSI}m\r\n`;
  });
  out += `${CSI}1mbold${CSI}22m ${CSI}2mdim${CSI}22m ${CSI}3mitalic${CSI}23m ${CSI}4munder${CSI}24m `;
  out += `${CSI}5mblink${CSI}25m ${CSI}7minverse${CSI}27m ${CSI}8mhidden${CSI}28m ${CSI}9mstrike${CSI}29m\r\n`;
  out += `${CSI}38;5;208morange${CSI}39m ${CSI}48;5;22mgreenbg${CSI}49m ${CSI}38;2;10;200;30mrgb${CSI}0m `;
  out += `${CSI}38:2::200:100:50mcolon${CSI}0m ${CSI}1;4;31;103mmix${CSI}0m\r\n`;
  out += `${CSI}38;5;300mclamped${CSI}0m ${CSI}100;97mbright${CSI}0m\r\n`;
  return out;
}

function cursorRedraw() {
  let out = '';
  for (let r = 1; r <= 10; r++) out += `${CSI}${r};1Hrow ${r} ${'.'.repeat(30)}`;
  out += `${CSI}3;8H${CSI}Kcut`;
  out += `${CSI}5;1H${CSI}1K`;
  out += `${CSI}7;10H${CSI}J`;
  out += `${CSI}2;20H${CSI}1;31mred${CSI}0m`;
  out += `${CSI}1;5H${CSI}2X`;
  out += `${CSI}4;3H${CSI}3P${CSI}2@`;
  out += `${CSI}6;40f${CSI}44m${CSI}K${CSI}0m`;
  out += `${CSI}8G${CSI}3Cx${CSI}2Dy${CSI}Az${CSI}2Bw${CSI}Ev${CSI}Fu`;
  out += `${CSI}9;1H${CSI}11d${CSI}5\`end`;
  out += `${CSI}3b`;
  return out;
}

function scrollRegions() {
  let out = '';
  for (let r = 1; r <= 12; r++) out += `${CSI}${r};1Hline ${r}`;
  out += `${CSI}3;8r${CSI}8;1H\r\nnew a\r\nnew b`;
  out += `${CSI}3;1H${ESC}M${ESC}Mtop`;
  out += `${CSI}5;1H${CSI}2L${CSI}6;1H${CSI}M`;
  out += `${CSI}2S${CSI}T`;
  out += `${CSI}r${CSI}12;1H\r\nafter reset`;
  out += `${CSI}2;4r${CSI}?6h${CSI}1;1Horigin${CSI}9;9Hclamped${CSI}?6l${CSI}r`;
  return out;
}

function belowRegion() {
  let out = '';
  for (let r = 1; r <= 10; r++) out += `${CSI}${r};1Hline ${r}`;
  out += `${CSI}2;4r${CSI}8;1Hbelow\nnext`;
  return out;
}

function wideCharacters() {
  let out = '中文字符 mixed 全角ＡＢＣ\r\n';
  out += 'x'.repeat(39) + '字after\r\n';
  out += 'y'.repeat(38) + '字z\r\n';
  out += '字字字字' + `${CSI}1G` + 'a' + `${CSI}4G` + 'b' + '\r\n';
  out += `${CSI}3g` + '字' + `${CSI}2P|\r\n`;
  out += `${CSI}?7l` + 'q'.repeat(39) + '字!' + `${CSI}?7h\r\n`;
  return out;
}

function wrappingLines() {
  let out = '';
  for (let i = 0; i < 5; i++) out += `${i}:` + 'abcdefghij'.repeat(9) + '\r\n';
  out += 'z'.repeat(40) + '\rCR after pending wrap\r\n';
  out += 'w'.repeat(40) + `${CSI}K` + 'next\r\n';
  out += `${CSI}?7l` + 'n'.repeat(50) + `${CSI}?7h\r\n`;
  out += 'tab\tstops\tand\tmore\tat\tthe\tend\t\t\tX\r\n';
  out += `${CSI}4h` + 'insert' + `${CSI}1G` + '>>' + `${CSI}4l\r\n`;
  return out;
}

function altScreen() {
  let out = 'primary text\r\nsecond line';
  out += `${CSI}1;31m${ESC}7${CSI}?1049h`;
  out += `${CSI}H${CSI}2J` + 'full screen app' + `${CSI}10;5Hstatus`;
  out += `${CSI}?1049l${ESC}8` + 'back';
  out += `${CSI}?1049hleft open`;
  return out;
}

function tabsAndSaves() {
  let out = `${CSI}3g${CSI}5G${ESC}H${CSI}15G${ESC}H\r\ta\tb\tc\r\n`;
  out += `${CSI}20G${CSI}Zl${CSI}2Zm\r\n`;
  out += `${CSI}4;4H${ESC}7${CSI}1;1Hmoved${ESC}8saved${CSI}s${CSI}9;9H${CSI}urestored`;
  out += `${CSI}0g${CSI}3g\r\n\tno stops`;
  return out;
}

function clusters() {
  let out = 'e\u0301 a\u0308\u0323 n\u0303\r\n';
  out += 'flag \u{1F1EB}\u{1F1F7} end\r\n';
  out += 'family \u{1F468}\u200D\u{1F469}\u200D\u{1F467} end\r\n';
  out += 'heart \u2764\uFE0F end\r\n';
  return out;
}

function eraseColours() {
  let out = `text${CSI}42m${CSI}2J${CSI}1;1Hgreen bg${CSI}0m`;
  out += `${CSI}3;1H${CSI}41m${CSI}2K${CSI}0m`;
  out += `${CSI}5;5H${CSI}45m${CSI}3X${CSI}0m`;
  out += `${CSI}6;1Habcdef${CSI}6;2H${CSI}46m${CSI}3@${CSI}2P${CSI}0m`;
  return out;
}

export const GENERATED = [
  { name: 'coloured_listing', cols: 80, rows: 24, bytes: colouredListing() },
  { name: 'cursor_redraw', cols: 60, rows: 12, bytes: cursorRedraw() },
  { name: 'scroll_regions', cols: 40, rows: 12, bytes: scrollRegions() },
  { name: 'below_region', cols: 40, rows: 10, bytes: belowRegion() },
  { name: 'wide_characters', cols: 40, rows: 10, bytes: wideCharacters() },
  { name: 'wrapping_lines', cols: 40, rows: 20, bytes: wrappingLines() },
  { name: 'alt_screen', cols: 40, rows: 12, bytes: altScreen() },
  { name: 'tabs_and_saves', cols: 40, rows: 12, bytes: tabsAndSaves() },
  { name: 'clusters', cols: 40, rows: 6, bytes: clusters() },
  { name: 'erase_colours', cols: 30, rows: 8, bytes: eraseColours() },
];

function numberedLines(count, width) {
  let out = '';
  for (let i = 0; i < count; i++) out += `${i}:` + 'abcdefghij'.repeat(Math.ceil(width / 10)).slice(0, width - (i % 7) * 5) + '\r\n';
  return out;
}

// Streams fed, then a resize, then more bytes: reflow of wrapped lines and history, wide
// characters at the new margin, height changes.
export const RESIZED = [
  { name: 'resize_narrower', cols: 60, rows: 10, bytes: numberedLines(30, 55) + 'prompt$ ',
    resize: { cols: 25, rows: 10, after: 'typed' } },
  { name: 'resize_wider', cols: 20, rows: 8, bytes: numberedLines(12, 45) + 'prompt$ ',
    resize: { cols: 70, rows: 8, after: 'typed' } },
  { name: 'resize_wide_characters', cols: 20, rows: 6,
    bytes: 'abcdefghijklmnopqr字字字\r\n' + '字'.repeat(15) + '\r\nend',
    resize: { cols: 13, rows: 6, after: '!' } },
  { name: 'resize_shorter', cols: 40, rows: 12, bytes: numberedLines(8, 30),
    resize: { cols: 40, rows: 5, after: 'here' } },
  { name: 'resize_taller', cols: 40, rows: 5, bytes: numberedLines(9, 30),
    resize: { cols: 40, rows: 12, after: 'here' } },
];

// Runs a shell command in a pseudo-terminal of the given size and returns what it wrote.
function recordInPty(command, cols, rows, cwd) {
  const out = execFileSync(
    'script', ['-q', '-e', '-c', `stty cols ${cols} rows ${rows}; ${command}`, '/dev/null'],
    { cwd, input: '', env: { PATH: process.env.PATH, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8',
      TERM: 'xterm-256color', LS_COLORS: 'di=01;34:ln=01;36:ex=01;32:*.tar=01;31:*.txt=00;33' },
      timeout: 30000 });
  return out.toString('latin1');
}

export function recorded() {
  const dir = mkdtempSync(join(tmpdir(), 'tarvic-conformance-'));
  try {
    const fixture = join(dir, 'listing');
    mkdirSync(fixture);
    for (const name of ['notes.txt', 'archive.tar', 'plain', 'data.csv', 'README']) {
      writeFileSync(join(fixture, name), 'x');
    }
    mkdirSync(join(fixture, 'src'));
    mkdirSync(join(fixture, 'docs'));
    writeFileSync(join(fixture, 'run.sh'), '#!/bin/sh\n');
    chmodSync(join(fixture, 'run.sh'), 0o755);
    symlinkSync('notes.txt', join(fixture, 'link'));
    const cases = [
      { name: 'pty_ls_color', cols: 80, rows: 24,
        command: 'ls --color=always; ls -l --color=always --time-style=+ | cut -c1-10,30-' },
      { name: 'pty_ls_narrow', cols: 30, rows: 10, command: 'ls --color=always -C' },
      { name: 'pty_printf', cols: 60, rows: 10,
        command: "printf 'plain \\033[1mbold\\033[0m \\033[38;5;208morange\\033[0m\\n" +
                 "\\033[4;32munder green\\033[0m\\ttab\\n\\033[2K\\033[1Aover\\r\\n" +
                 "wide: \\344\\270\\255\\346\\226\\207\\n'" },
      { name: 'pty_seq_scroll', cols: 20, rows: 8, command: 'seq 1 50' },
      { name: 'pty_long_line', cols: 30, rows: 8, command: 'seq -s " " 1 60; echo done' },
    ];
    return cases.map((c) => ({ ...c, bytes: recordInPty(c.command, c.cols, c.rows, fixture) }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
