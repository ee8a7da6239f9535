// What the Node benches share: their command-line options and the ending of a child they started.

// The text after `name` on the command line, else `fallback`.
export const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};

// The same as a number that is not negative.
export const number = (name, fallback) => {
  const value = Number(option(name, String(fallback)));
  if (!Number.isFinite(value) || value < 0) throw new Error(`${name} takes a number, not ${option(name)}`);
  return value;
};

// Ends a child (SIGTERM, then SIGKILL after `killAfterMs`) and resolves once it has ended.
export async function ended(child, killAfterMs = 5000) {
  // A child that never started has nothing to end, and never says 'exit'.
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
  await exited;
  clearTimeout(timer);
}
