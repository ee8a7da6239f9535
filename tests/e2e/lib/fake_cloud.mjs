// The fake cloud service of tests/fakes/cloud on a free loopback port, with its control endpoints.

import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const FAKE_CLOUD = fileURLToPath(new URL('../../fakes/cloud/fake_cloud.py', import.meta.url));

// Resolves with the child, its origin, the API base URL for `tovix`, `set` (the control endpoint /_control/set)
// and `stop`.
export function startFakeCloud() {
  const child = spawn('python3', [FAKE_CLOUD, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`fake cloud ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const origin = `http://127.0.0.1:${JSON.parse(line).port}`;
      const set = async (members) => {
        const answer = await fetch(`${origin}/_control/set`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(members),
        });
        if (!answer.ok) throw new Error(`fake cloud control: ${answer.status}`);
      };
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.removeAllListeners('exit');
          child.once('exit', done);
          child.kill();
        });
      resolve({ child, origin, apiBase: `${origin}/api/v1`, set, stop });
    });
  });
}
