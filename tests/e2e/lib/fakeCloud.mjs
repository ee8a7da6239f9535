// The fake cloud service of tests/fakes/cloud for a browser test: started on a free loopback port, with its control
// endpoints (set, script, log) at hand.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('../../fakes/cloud/fake_cloud.py', import.meta.url));

export function startFakeCloud() {
  const child = spawn('python3', [SCRIPT, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`fake cloud ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const origin = `http://127.0.0.1:${JSON.parse(line).port}`;
      const control = async (method, path, body) => {
        const response = await fetch(`${origin}/_control/${path}`, {
          method,
          headers: body === undefined ? {} : { 'content-type': 'application/json' },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        if (!response.ok) throw new Error(`fake cloud ${path}: ${response.status} ${await response.text()}`);
        const text = await response.text();
        return text === '' ? null : JSON.parse(text);
      };
      resolve({
        origin,
        apiBase: `${origin}/api/v1`,
        set: (settings) => control('POST', 'set', settings),
        script: (answer) => control('POST', 'script', answer),
        log: () => control('GET', 'log'),
        stop: () =>
          new Promise((done) => {
            child.removeAllListeners('exit');
            child.once('exit', done);
            child.kill();
          }),
      });
    });
  });
}
