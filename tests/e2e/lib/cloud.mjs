// The fake cloud service (tests/fakes/cloud/fake_cloud.py) on a free loopback port, with its control endpoints.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const script = new URL('../../fakes/cloud/fake_cloud.py', import.meta.url).pathname;

export async function startCloud() {
  const child = spawn('python3', [script, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`fake cloud exited (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line).port));
  });
  const origin = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) => {
    const answer = await fetch(`${origin}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    baseUrl: `${origin}/api/v1`,
    control,
    // One scripted answer for `method` `path` (below /api/v1), served `times` times after the fake's checks.
    script: (method, path, status, bodyJson, times = 1) =>
      control('POST', '/_control/script', { method, path, status, bodyJson, times }),
    stop: async () => {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
