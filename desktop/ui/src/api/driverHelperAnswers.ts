// The driver helper answers in an envelope {ok, data | error, …}; each reader takes its payload out of an answer of
// its own kind and yields null for anything else.

function payloadOf(answer: unknown, kind: string): Record<string, unknown> | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { ok, data } = answer as { ok?: unknown; data?: unknown };
  if (ok !== true || data === null || typeof data !== 'object') return null;
  return (data as { kind?: unknown }).kind === kind ? (data as Record<string, unknown>) : null;
}

const member = (data: Record<string, unknown> | null, name: string) => (data === null ? null : (data[name] ?? null));

export const inspectInterfaces = (answer: unknown) => member(payloadOf(answer, 'inspect'), 'interfaces');
export const bindResult = (answer: unknown) => payloadOf(answer, 'bind');
export const recoveryPoints = (answer: unknown) => member(payloadOf(answer, 'recovery_points'), 'points');
export const tempDrivers = (answer: unknown) => member(payloadOf(answer, 'temp_drivers'), 'drivers');
export const cleanupResult = (answer: unknown) => payloadOf(answer, 'cleanup');
