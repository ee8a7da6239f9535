// The boot trace: console lines that show where a window's start-up spends its time.

const origin = performance.now();
let previous = origin;

const ms = (value: number) => value.toFixed(1);

export function bootMark(label: string, data?: unknown): void {
  const now = performance.now();
  const line = `[boot +${ms(now - origin)} ms Δ +${ms(now - previous)} ms] ${label}`;
  previous = now;
  // Also on the page's performance timeline, where tools that attach later (DevTools, the start-up bench) find it.
  performance.mark?.(label);
  if (data === undefined) console.info(line);
  else console.info(line, data);
}

export async function timedStep<T>(label: string, step: () => Promise<T>): Promise<T> {
  bootMark(`${label}:start`);
  try {
    const result = await step();
    bootMark(`${label}:done`);
    return result;
  } catch (err) {
    bootMark(`${label}:error`, {
      err: String(err instanceof Error ? err.message : typeof err === 'string' ? err : JSON.stringify(err)),
    });
    throw err;
  }
}
