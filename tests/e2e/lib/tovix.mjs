// Starts the real `tovix` for a browser test: window host "none" (unless asked otherwise), fresh application-data
// folders (or the given home, kept after the run, for a test that starts the program again), and a cloud address
// that answers every request with one error. Reads the main window's URL from the program's stdout. The program
// runs behind a resolver trap (offline.mjs): a name it looks up fails the test.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { onJsonLines } from './jsonLines.mjs';
import { homeEnv } from './home.mjs';
import { startResolverTrap } from './offline.mjs';

// An error code that no text of the UI knows, so the page must fall back to its generic error text.
export const unknownCloudCode = 'e2e_unheard_of';

function startCloud() {
  const server = createServer((request, response) => {
    request.resume();
    response.writeHead(500, { 'content-type': 'application/json' });
    response.end(
      JSON.stringify({ error: { code: unknownCloudCode, message: 'test cloud', traceId: 'e2e', details: null } }),
    );
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// `home` is the folder to run in (a fresh one when not given); `env` adds to or overrides the environment.
export async function startTovix(binary = process.env.TOVIX_BIN, { host = 'none', home: givenHome, env = {} } = {}) {
  if (!binary) throw new Error('TOVIX_BIN is not set');
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'tovix-e2e-'));
  const cloud = await startCloud();
  // The program's temporary files (a downloaded installer, its browser's folders) stay inside its home.
  mkdirSync(join(home, 'tmp'), { recursive: true });
  const trap = await startResolverTrap(`tovix (${binary})`);
  const [command, args, childEnv] = trap.spawnArgs(binary, [], {
    ...process.env,
    TOVIX_WINDOW_HOST: host,
    ...homeEnv(home),
    TOVIX_API_BASE_URL: `http://127.0.0.1:${cloud.address().port}`,
    TOVIX_LAN_PORT: '0',
    TOVIX_CURSOR_PORT: '0',
    TMPDIR: join(home, 'tmp'),
    ...env,
  });
  const child = spawn(command, args, { cwd: home, stdio: ['ignore', 'pipe', 'pipe'], env: childEnv });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const windows = new Map();
  const waiters = [];
  onJsonLines(child.stdout, (record) => {
    if (typeof record?.window !== 'string' || typeof record?.url !== 'string') return;
    windows.set(record.window, record.url);
    for (const waiter of waiters.splice(0)) waiter();
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const windowUrl = async (label, timeoutMs = 10000) => {
    const deadline = Date.now() + timeoutMs;
    while (!windows.has(label)) {
      if (child.exitCode !== null) throw new Error(`tovix exited (${child.exitCode}): ${stderr}`);
      if (Date.now() > deadline) throw new Error(`no window "${label}" within ${timeoutMs} ms: ${stderr}`);
      await new Promise((resolve) => {
        waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
    return windows.get(label);
  };

  // Ends the program with `signal` (none: waits for it to end by itself); resolves with its exit.
  const stop = async (signal = 'SIGTERM', timeoutMs = 10000) => {
    if (child.exitCode === null && child.signalCode === null) {
      if (signal) child.kill(signal);
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      await exited;
      clearTimeout(timer);
    }
    await new Promise((resolve) => cloud.close(resolve));
    trap.close();
    if (!givenHome) rmSync(home, { recursive: true, force: true });
    return exited;
  };

  // The program's log so far, every file of its logs folder in order: what a failed start shows of the run.
  const logs = join(home, 'roaming', 'com.wexlo.tovix', 'logs');
  const log = () => {
    try {
      return readdirSync(logs)
        .sort()
        .map((name) => readFileSync(join(logs, name), 'utf8'))
        .join('');
    } catch {
      return '';
    }
  };

  // What a failed start's message shows of the run.
  const report = () => `program's standard error:\n${stderr}\nprogram's log:\n${log()}`;

  return { windowUrl, stop, exited, home, stderr: () => stderr, log, report };
}
