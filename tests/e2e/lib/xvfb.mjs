// An X server of the test's own (Xvfb on the first free display number), for window tests with real windows.

import { spawn } from 'node:child_process';

export async function startXvfb({ width = 1600, height = 1000 } = {}) {
  // -noreset: by default the server resets when its last client leaves, and a browser started again in that
  // moment (a test's second launch) finds no X server and exits.
  const child = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    },
  );
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 10 s: ${errors}`)), 10000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    display,
    // A server that does not end on SIGTERM within 5 s is killed, so a test's clean-up never hangs on it.
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}
