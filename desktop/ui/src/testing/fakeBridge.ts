// A native side for component tests, put in place of the bridge with
//   vi.mock('<path to>/bridge', () => import('<path to>/testing/fakeBridge'));
// Commands answer through the handlers a test sets (an unknown command rejects "not_implemented"), and a test
// emits native events to every listener of the page.

import { vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;

export const commands = new Map<string, Handler>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();

export const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
  const handler = commands.get(cmd);
  if (!handler) throw { code: 'not_implemented' };
  return handler(args);
});

export const listen = vi.fn((event: string, handler: (payload: unknown) => void) => {
  const set = listeners.get(event) ?? new Set();
  set.add(handler);
  listeners.set(event, set);
  return Promise.resolve(() => void set.delete(handler));
});

/** Page-to-page events the page sends, as [label, event, payload]. */
export const emitTo = vi.fn(async (_label: string, _event: string, _payload?: unknown) => {});

/** Sets the answers of several commands at once. */
export const answer = (answers: Record<string, Handler>) =>
  Object.entries(answers).forEach(([cmd, handler]) => commands.set(cmd, handler));

export const emitNative = (event: string, payload: unknown) =>
  listeners.get(event)?.forEach((handler) => handler(payload));

// The `args` member of every call of `cmd` so far.
export const argsOf = (cmd: string) =>
  invoke.mock.calls
    .filter(([name]) => name === cmd)
    .map(([, a]) => (a as { args?: Record<string, unknown> }).args ?? a);

export const callsOf = (cmd: string) => invoke.mock.calls.filter(([name]) => name === cmd).map(([, a]) => a);

let tokensIssued = 0;

/** The number of a new session token the native side hands out (`t1`, `t2`, …); it counts from 1 again after a reset. */
export const issueToken = () => ++tokensIssued;

/** The `token` of every call of `cmd` so far: the sessions the page stopped, for one. */
export const tokensOf = (cmd: string) => callsOf(cmd).map((a) => (a as { token: string }).token);

export function resetBridge() {
  tokensIssued = 0;
  commands.clear();
  listeners.clear();
  invoke.mockClear();
  emitTo.mockClear();
}

/** A window for the page that does as it is told and never changes: never maximised, never resized. */
export const stillWindow = (label: string) => ({
  label,
  show: async () => {},
  minimize: async () => {},
  toggleMaximize: async () => false,
  isMaximized: async () => false,
  close: async () => {},
  setTitle: async () => {},
  onResized: () => () => {},
});
