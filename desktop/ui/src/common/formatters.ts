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

// A stored time in the page language's own notation, or the text as it came when it does not parse.
function localTime(iso: string, language: string, options: Intl.DateTimeFormatOptions): string {
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? iso : new Intl.DateTimeFormat(language, options).format(at);
}

/** The local time of day, "17:40:11" in Chinese, "5:40:11 PM" in English. */
export const timeOfDayText = (iso: string, language: string) => localTime(iso, language, { timeStyle: 'medium' });

/** The local date and time of day. */
export const dateTimeText = (iso: string, language: string) =>
  localTime(iso, language, { dateStyle: 'short', timeStyle: 'medium' });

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
