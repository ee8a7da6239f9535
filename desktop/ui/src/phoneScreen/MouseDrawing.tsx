// A small mouse with the bound button filled in, drawn in a glyph instead of the button's text.

import type { MouseMark } from './glyphFace';

const bodyPath = 'M12 2 A8 8 0 0 0 4 10 V24 A8 8 0 0 0 20 24 V10 A8 8 0 0 0 12 2 Z';
const leftHalf = 'M12 2 A8 8 0 0 0 4 10 V12 H12 Z';
const rightHalf = 'M12 2 A8 8 0 0 1 20 10 V12 H12 Z';
const chevronUp = 'M10.6 9.4 L12 7.6 L13.4 9.4';
const chevronDown = 'M10.6 7.6 L12 9.4 L13.4 7.6';

export function MouseDrawing({ mark, colour, height }: { mark: MouseMark | null; colour: string; height: number }) {
  const outline = { stroke: colour, strokeOpacity: 0.55, strokeWidth: 1.4, fill: 'none' } as const;
  const part = (pressed: boolean) =>
    pressed ? { stroke: colour, strokeWidth: 1.4, fill: colour } : { ...outline, fill: 'none' };
  return (
    <svg
      data-testid="glyph-mouse"
      data-mark={mark ?? ''}
      viewBox="0 0 24 34"
      width={(height * 24) / 34}
      height={height}
      aria-hidden="true"
      style={{ display: 'block', overflow: 'visible' }}
    >
      <path d={bodyPath} {...outline} />
      <path d={leftHalf} {...part(mark === 'LMB')} />
      <path d={rightHalf} {...part(mark === 'RMB')} />
      <rect x={10.5} y={5} width={3} height={6.5} rx={1.5} {...part(mark === 'MMB')} />
      {mark === 'WhUp' && <path d={chevronUp} stroke={colour} strokeWidth={1.4} fill="none" />}
      {mark === 'WhDn' && <path d={chevronDown} stroke={colour} strokeWidth={1.4} fill="none" />}
      <rect x={2} y={14} width={2} height={4.5} rx={1} {...part(mark === 'FMB')} />
      <rect x={2} y={20} width={2} height={4.5} rx={1} {...part(mark === 'BMB')} />
    </svg>
  );
}
