// The start-up bench given a program that cannot start: it says so in one line and fails, and it ends what it
// started (the fake cloud, the X server, the floor's browser) and removes its folder, rather than stopping on an
// unhandled spawn error with its fake cloud left running.

import { it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const bench = new URL('./startup_bench.mjs', import.meta.url).pathname;

// The processes whose environment holds `mark`: the bench's own children inherit it.
function processesMarked(mark) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark);
      } catch {
        return false;
      }
    });
}

it('names a program that cannot start and leaves nothing running or behind', async () => {
  // Short: the floor's browser keeps a socket below it, and a socket's path has a small limit.
  const tmp = mkdtempSync(join(tmpdir(), 'tsbf-'));
  const mark = `TOVIX_BENCH_FAULT_MARK=${process.pid}-${Date.now()}`;
  const missing = join(tmp, 'no-such-tovix');
  try {
    const child = spawn(process.execPath, [bench, '--rounds', '2'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, TOVIX_BIN: missing, TMPDIR: tmp, [mark.split('=')[0]]: mark.split('=')[1] },
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 1, stderr);
    assert.match(stderr, new RegExp(`startup bench: TOVIX_BIN \\(${missing}\\) cannot be started: .*ENOENT`));
    assert.doesNotMatch(stderr, /at .*startup_bench\.mjs/, 'no stack of an unhandled error');
    assert.deepEqual(processesMarked(mark), []);
    assert.deepEqual(readdirSync(tmp), []);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
});
