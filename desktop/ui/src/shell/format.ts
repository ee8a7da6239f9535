// Formatters of sizes and times that several views show the same way.

const timeUnits: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

// Halves round up, as Math.round does (round(-1.5) is -1).
export function relativeTimeText(iso: string | null | undefined, language: string, now = Date.now()): string {
  if (!iso) return '';
  const time = Date.parse(iso);
  if (Number.isNaN(time)) return '';
  const seconds = Math.round((time - now) / 1000);
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  for (const [unit, length] of timeUnits)
    if (length <= Math.abs(seconds)) return format.format(Math.round(seconds / length), unit);
  return format.format(seconds, 'second');
}

export const sizeText = (width: unknown, height: unknown) => `${width}×${height}`;

const byteUnits: [string, number][] = [
  ['GB', 1073741824],
  ['MB', 1048576],
  ['KB', 1024],
];

export function byteSizeText(bytes: number, language: string): string {
  for (const [unit, length] of byteUnits) {
    if (bytes < length) continue;
    const value = bytes / length;
    const digits = value < 10 ? 1 : 0;
    return `${new Intl.NumberFormat(language, { maximumFractionDigits: digits }).format(value)} ${unit}`;
  }
  return `${bytes} B`;
}
