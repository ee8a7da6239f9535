// A helper program of a browser test (an emulated device, a fake board): it speaks JSON lines on its standard
// output and ends when its standard input closes.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function startHost(command, args = []) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  let ended = null;
  const settle = () => {
    for (const waiter of waiters.splice(0)) {
      const found = lines.find(waiter.match);
      if (found) waiter.resolve(found);
      else if (ended) waiter.reject(ended);
      else waiters.push(waiter);
    }
  };
  child.once('exit', (code) => {
    ended = new Error(`${command} exited (${code}) before it said what was awaited`);
    settle();
  });
  createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(JSON.parse(text));
    settle();
  });
  return {
    lines,
    // The first line that `match` accepts, once it came.
    line: (match) =>
      new Promise((resolve, reject) => {
        waiters.push({ match, resolve, reject });
        settle();
      }),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}
