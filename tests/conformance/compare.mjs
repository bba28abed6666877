// Snapshots of both emulators in one shape, and the list of their differences.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import xterm from '@xterm/headless';
import unicode11 from '@xterm/addon-unicode11';

const FLAG_BITS = [
  ['isBold', 0x01], ['isItalic', 0x02], ['isInverse', 0x04], ['isInvisible', 0x08],
  ['isStrikethrough', 0x10], ['isBlink', 0x20], ['isDim', 0x40],
];

function colour(cell, which) {
  if (cell[`is${which}Default`]()) return 'default';
  const value = cell[`get${which}Color`]();
  if (cell[`is${which}Palette`]()) return `p${value}`;
  return `rgb(${(value >> 16) & 255},${(value >> 8) & 255},${value & 255})`;
}

// The peer's screen after the bytes (and, with `resize`, after a resize to resize.cols x
// resize.rows and the bytes resize.after), in the dump tool's shape.
export async function peerSnapshot(bytes, cols, rows, resize) {
  const term = new xterm.Terminal({ cols, rows, scrollback: 10000, allowProposedApi: true });
  term.loadAddon(new unicode11.Unicode11Addon());
  term.unicode.activeVersion = '11';
  if (resize) {
    await new Promise((resolve) => term.write(bytes, resolve));
    term.resize(resize.cols, resize.rows);
    ({ cols, rows } = resize);
    bytes = resize.after;
  }
  return new Promise((resolve) => {
    term.write(bytes, () => {
      const buffer = term.buffer.active;
      const out = { altScreen: buffer.type === 'alternate', rows: [],
                    cursor: { row: buffer.cursorY, col: Math.min(buffer.cursorX, cols - 1) },
                    scrollback: term.buffer.normal.baseY };
      for (let r = 0; r < rows; r++) {
        const line = buffer.getLine(buffer.baseY + r);
        const cells = [];
        let text = '';
        for (let c = 0; c < cols; c++) {
          const cell = line.getCell(c);
          const width = cell.getWidth();
          // An untouched cell has no text; it shows as a blank.
          const chars = cell.getChars() || (width === 0 ? '' : ' ');
          let flags = 0;
          for (const [method, bit] of FLAG_BITS) if (cell[method]()) flags |= bit;
          cells.push({ text: chars, width, fg: colour(cell, 'Fg'), bg: colour(cell, 'Bg'), flags,
                       underline: !!cell.isUnderline() });
          text += chars;
        }
        out.rows.push({ text, cells });
      }
      term.dispose();
      resolve(out);
    });
  });
}

export function ourSnapshot(dumpTool, file, cols, rows, resize) {
  const args = [String(cols), String(rows), file];
  if (resize) args.push(String(resize.cols), String(resize.rows), resize.file);
  return JSON.parse(execFileSync(dumpTool, args).toString('utf8'));
}

// Differences as {kind, row?, col?, ours, peer}.
export function differences(ours, peer) {
  const diffs = [];
  if (ours.altScreen !== peer.altScreen) {
    diffs.push({ kind: 'altScreen', ours: ours.altScreen, peer: peer.altScreen });
  }
  if (ours.cursor.row !== peer.cursor.row || ours.cursor.col !== peer.cursor.col) {
    diffs.push({ kind: 'cursor', ours: ours.cursor, peer: peer.cursor });
  }
  if (!ours.altScreen && !peer.altScreen && ours.scrollback !== peer.scrollback) {
    diffs.push({ kind: 'scrollback', ours: ours.scrollback, peer: peer.scrollback });
  }
  ours.rows.forEach((row, r) => {
    const other = peer.rows[r];
    if (row.text !== other.text) {
      diffs.push({ kind: 'text', row: r, ours: row.text, peer: other.text });
      return;
    }
    row.cells.forEach((cell, c) => {
      const theirs = other.cells[c];
      for (const key of ['width', 'fg', 'bg', 'flags', 'underline']) {
        if (cell[key] !== theirs[key]) {
          diffs.push({ kind: 'attrs', row: r, col: c, field: key, ours: cell[key], peer: theirs[key] });
        }
      }
    });
  });
  return diffs;
}

export function writeStream(file, bytes) { writeFileSync(file, bytes); }
