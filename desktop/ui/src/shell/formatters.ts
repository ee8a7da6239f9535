// Small text formatters that the views share: relative times, sizes, hexadecimal numbers and byte sizes, in the
// page language's own wording.

const units: Array<[Intl.RelativeTimeFormatUnit, number]> = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

/** "2 days ago", "yesterday", "in 3 hours"…; empty for a missing or unreadable time. */
export function relativeTimeText(iso: string | null | undefined, language: string, now: number = Date.now()): string {
  if (!iso) return '';
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return '';
  const seconds = Math.round((at - now) / 1000);
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  for (const [unit, length] of units) {
    if (length <= Math.abs(seconds)) return format.format(Math.round(seconds / length), unit);
  }
  return format.format(seconds, 'second');
}

export const sizeText = (width: number, height: number) => `${width}×${height}`;

export const hexText = (n: number, width = 4) => `0x${n.toString(16).toUpperCase().padStart(width, '0')}`;

const byteUnits: Array<[string, number]> = [
  ['GB', 1073741824],
  ['MB', 1048576],
  ['KB', 1024],
];

export function byteSizeText(n: number, language: string): string {
  for (const [unit, size] of byteUnits) {
    if (n < size) continue;
    const value = n / size;
    const digits = value < 10 ? 1 : 0;
    return `${new Intl.NumberFormat(language, { maximumFractionDigits: digits }).format(value)} ${unit}`;
  }
  return `${n} B`;
}
