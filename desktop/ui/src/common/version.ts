// Client version texts: one to three dot-separated decimal numbers, missing parts counting as 0.

export type Version = readonly [number, number, number];

export class VersionFormatError extends Error {
  constructor() {
    super('Client version must be a numeric SemVer string.');
    this.name = 'VersionFormatError';
  }
}

export function parseVersion(text: string): Version {
  const trimmed = text.trim();
  if (!/^\d+(\.\d+){0,2}$/.test(trimmed)) throw new VersionFormatError();
  const parts = trimmed.split('.').map(Number);
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}

export function compareVersions(a: string, b: string): number {
  const [x, y] = [parseVersion(a), parseVersion(b)];
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

function parses(text: string | null | undefined): text is string {
  if (text === null || text === undefined) return false;
  try {
    parseVersion(text);
    return true;
  } catch {
    return false;
  }
}

export const comparable = (a: string | null | undefined, b: string | null | undefined) => parses(a) && parses(b);

export function updateAvailable(current: string | null | undefined, newest: string | null | undefined): boolean {
  return comparable(current, newest) && compareVersions(current as string, newest as string) < 0;
}

// Passes with no minimum; a version that does not parse fails any minimum.
export function meetsMinimum(version: string | null | undefined, minimum: string | null | undefined): boolean {
  if (!minimum) return true;
  if (!parses(version)) return false;
  try {
    return compareVersions(version, minimum) >= 0;
  } catch {
    return false;
  }
}
