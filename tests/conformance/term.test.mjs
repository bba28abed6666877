// Feeds the same byte streams to tarvic's emulator (through the dump tool) and to
// @xterm/headless, and fails on every difference that no rule of ours explains.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { GENERATED, RESIZED, recorded } from './cases.mjs';
import { ALLOWED } from './allowed.mjs';
import { differences, ourSnapshot, peerSnapshot, writeStream } from './compare.mjs';

const dumpTool = process.env.TERM_DUMP;
const used = new Set();

function allowance(caseName, diff) {
  return ALLOWED.find((a) => a.case === caseName && a.kind === diff.kind &&
                             (a.rows === undefined || a.rows.includes(diff.row)));
}

function describe(d) {
  const where = d.row === undefined ? '' : ` row ${d.row}` + (d.col === undefined ? '' : ` col ${d.col}`);
  const field = d.field ? ` ${d.field}` : '';
  return `${d.kind}${where}${field}: ours ${JSON.stringify(d.ours)}, peer ${JSON.stringify(d.peer)}`;
}

async function compareCase(c, dir) {
  const bytes = Buffer.isBuffer(c.bytes) ? c.bytes : Buffer.from(c.bytes, c.encoding ?? 'utf8');
  const file = join(dir, `${c.name}.bin`);
  writeStream(file, bytes);
  let resize;
  if (c.resize) {
    const after = Buffer.from(c.resize.after, 'utf8');
    resize = { ...c.resize, file: join(dir, `${c.name}.after.bin`), after: new Uint8Array(after) };
    writeStream(resize.file, after);
  }
  const ours = ourSnapshot(dumpTool, file, c.cols, c.rows, resize);
  const peer = await peerSnapshot(new Uint8Array(bytes), c.cols, c.rows, resize);
  const unexplained = [];
  for (const diff of differences(ours, peer)) {
    const rule = allowance(c.name, diff);
    if (rule) used.add(rule); else unexplained.push(diff);
  }
  if (unexplained.length > 0) {
    const lines = unexplained.slice(0, 20).map(describe);
    if (unexplained.length > 20) lines.push(`... ${unexplained.length - 20} more`);
    assert.fail(`${c.name}: differences without a rule of ours:\n${lines.join('\n')}`);
  }
}

test('conformance with @xterm/headless', async (t) => {
  assert.ok(dumpTool, 'TERM_DUMP names the dump tool');
  const dir = mkdtempSync(join(tmpdir(), 'tarvic-term-streams-'));
  try {
    const cases = [...GENERATED, ...RESIZED, ...recorded().map((c) => ({ ...c, encoding: 'latin1' }))];
    for (const c of cases) await t.test(c.name, () => compareCase(c, dir));
    await t.test('every allowed difference still occurs', () => {
      const stale = ALLOWED.filter((a) => !used.has(a)).map((a) => `${a.case}/${a.kind}`);
      assert.deepEqual(stale, []);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
