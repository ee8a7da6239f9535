// The main page in headless Chromium against the real `tovix` while another local user ("nobody", as any other
// account on the machine could) floods the shell's port from four processes with connections that each send one
// whole valid request (the blank page, the right Host, kept alive) and stay open: they look like the page's own to
// everything but the user that owns them. Each of five starts must show the main view.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { launchBrowser } from './lib/browser.mjs';
import { startTovix } from './lib/tovix.mjs';

const NOBODY = 65534;
const STARTS = 5;
const PROCESSES = 4;
const SHOWN_WITHIN_MS = 15000;

// One flooding process: connects as fast as the shell accepts, sends the opening and holds the latest 256.
const FLOOD = `
import collections, socket, sys, time
port, opening = int(sys.argv[1]), sys.argv[2].encode()
held = collections.deque()
while True:
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=2)
        s.sendall(opening)
    except OSError:
        time.sleep(0.001)
        continue
    if not held:
        print('r', flush=True)
    held.append(s)
    if len(held) > 256:
        held.popleft().close()
`;

// Starts the processes and resolves once each has made its first connection; stop() ends them.
async function startFlood(port, opening, processes) {
  const children = [];
  const ready = [];
  for (let i = 0; i < processes; ++i) {
    const asNobody = [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--'];
    const child = spawn('setpriv', [...asNobody, '/usr/bin/python3', '-c', FLOOD, String(port), opening], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    children.push(child);
    ready.push(
      new Promise((resolve, reject) => {
        createInterface({ input: child.stdout }).once('line', resolve);
        child.once('exit', (code) => reject(new Error(`a flood process ended (${code})`)));
      }),
    );
  }
  const stop = () => children.forEach((child) => child.kill('SIGKILL'));
  try {
    await Promise.all(ready);
  } catch (error) {
    stop();
    throw error;
  }
  return { stop };
}

describe('the main page while another user floods the shell', () => {
  it(`shows its main view in each of ${STARTS} starts`, async () => {
    const failed = [];
    for (let start = 0; start < STARTS; ++start) {
      const tovix = await startTovix();
      let flood;
      let browser;
      try {
        const url = await tovix.windowUrl('main');
        const { port, host } = new URL(url);
        flood = await startFlood(Number(port), `GET /blank HTTP/1.1\r\nHost: ${host}\r\n\r\n`, PROCESSES);
        browser = await launchBrowser();
        const page = await browser.context.newPage();
        await page.goto(url, { timeout: SHOWN_WITHIN_MS });
        await page.getByTestId('titlebar').waitFor({ timeout: SHOWN_WITHIN_MS });
        await page.waitForFunction(() => !document.getElementById('tovix-splash'), null, { timeout: SHOWN_WITHIN_MS });
      } catch (error) {
        failed.push(`start ${start + 1}: ${error.message.split('\n')[0]}`);
      } finally {
        flood?.stop();
        await browser?.close();
        await tovix.stop();
      }
    }
    assert.deepEqual(failed, [], `main view shown in ${STARTS - failed.length} of ${STARTS} starts`);
  });
});
