// A helper program of a browser test (an emulated device, a fake board): it speaks JSON lines on its standard
// output, may take command lines on its standard input, and ends when that closes.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function startHost(command, args = []) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  const listeners = new Set();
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
    const line = JSON.parse(text);
    lines.push(line);
    settle();
    for (const listener of listeners) listener(line);
  });
  return {
    lines,
    // The first line that `match` accepts, once it came.
    line: (match) =>
      new Promise((resolve, reject) => {
        waiters.push({ match, resolve, reject });
        settle();
      }),
    // Every line from now on, as it comes.
    onLine: (listener) => listeners.add(listener),
    send: (command) => child.stdin.write(`${command}\n`),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}
