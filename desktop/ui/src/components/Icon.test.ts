// Every symbol the page writes as text must be drawable with the fonts a plain Debian desktop has (the DejaVu core
// families and WenQuanYi Micro Hei): a symbol no font has shows as an empty box. Icons are drawn as inline SVG
// instead.
import { describe, expect, it } from 'vitest';

// Node's own module, loaded by name: the page's types know no Node.
const childProcess = 'node:child_process';
const { execFileSync } = (await import(/* @vite-ignore */ childProcess)) as {
  execFileSync: (file: string, args: string[], options: { encoding: 'utf8' }) => string;
};

const fonts = ['DejaVu Sans', 'DejaVu Sans Mono', 'DejaVu Serif', 'WenQuanYi Micro Hei'];
// The Moba types' marker on the canvas is still a text glyph (only DejaVu's extra math font has it).
const notYetDrawn = new Set(['⟡']);

// The code point ranges fontconfig reports for a font, e.g. "20-7e a0-1a9".
function coverage(family: string): Array<[number, number]> {
  let text: string;
  try {
    text = execFileSync('fc-list', ['--format=%{charset}\\n', family], { encoding: 'utf8' });
  } catch {
    return [];
  }
  return text
    .split(/\s+/)
    .filter(Boolean)
    .map((range) => range.split('-').map((hex) => parseInt(hex, 16)))
    .map(([from, to]) => [from, to ?? from] as [number, number]);
}

const sources = import.meta.glob(['../**/*.{ts,tsx,json,css}', '!../**/*.test.*'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const ranges = fonts.flatMap(coverage);
const drawable = (cp: number) => ranges.some(([from, to]) => from <= cp && cp <= to);

describe.skipIf(ranges.length === 0)('symbols in the page', () => {
  it('are all in the fonts every desktop has', () => {
    const missing = new Set<string>();
    for (const [file, text] of Object.entries(sources)) {
      for (const [symbol] of text.matchAll(/[\p{So}\p{Sm}]/gu)) {
        if (!drawable(symbol.codePointAt(0)!) && !notYetDrawn.has(symbol))
          missing.add(`${symbol} U+${symbol.codePointAt(0)!.toString(16)} in ${file}`);
      }
    }
    expect([...missing]).toEqual([]);
  });
});
