// Small line icons drawn inline, so that they look the same on every machine: a symbol taken from a font shows as an
// empty box where no installed font has it.

import type { CSSProperties, ReactNode } from 'react';

// A type drawn inside the round outline that most control types share.
const ringed = (inside: ReactNode) => (
  <>
    <circle cx="8" cy="8" r="6.3" />
    {inside}
  </>
);

// An outline with strokes drawn over it, the form of most device and window icons.
const withPath = (outline: ReactNode, d: string) => (
  <>
    {outline}
    <path d={d} />
  </>
);

const questionMark = <path d="M5.6 5.6a2.5 2.5 0 1 1 3.4 2.3c-.6.3-1 .8-1 1.5v.8M8 12.6v.01" />;

const shapes = {
  crosshair: withPath(<circle cx="8" cy="8" r="4.5" />, 'M8 1v4M8 11v4M1 8h4M11 8h4'),
  duplicate: withPath(
    <rect x="5.5" y="5.5" width="8.5" height="8.5" rx="1" />,
    'M10.5 5.5V3a1 1 0 0 0-1-1H3a1 1 0 0 0-1 1v6.5a1 1 0 0 0 1 1h2.5',
  ),
  keyboard: withPath(
    <rect x="1" y="4" width="14" height="8.5" rx="1.2" />,
    'M3.5 6.8h1M6.5 6.8h1M9.5 6.8h1M12 6.8h.5M4.5 9.8h7',
  ),
  mouse: withPath(<rect x="4" y="1.5" width="8" height="13" rx="4" />, 'M8 1.5v5M4 6.5h8'),
  pad: withPath(<rect x="2" y="2" width="12" height="12" rx="1.5" />, 'M2 8h12M8 2v12'),
  gamepad: withPath(
    <path d="M4.5 4.5h7A3.5 3.5 0 0 1 15 8v1.2a2.3 2.3 0 0 1-4.1 1.4L10 9.5H6l-.9 1.1A2.3 2.3 0 0 1 1 9.2V8a3.5 3.5 0 0 1 3.5-3.5z" />,
    'M4.7 6.5v2.4M3.5 7.7h2.4M11 7.2h.01M12 8.7h.01',
  ),
  phone: withPath(<rect x="4.5" y="1.5" width="7" height="13" rx="1.5" />, 'M7 12.3h2'),
  pointer: <path d="M4 1.8v11l3-2.7 2 4.2 1.8-.9-2-4.1 4-.3z" />,
  // The window's and the dialogs' buttons, drawn rather than written: in a CJK font their symbols come out a third
  // smaller than in a Latin one.
  settings: withPath(
    <circle cx="8" cy="8" r="2.2" />,
    'M6.9 1.5h2.2l.4 1.9 1.3.6 1.7-1 1.5 1.5-1 1.7.6 1.3 1.9.4v2.2l-1.9.4-.6 1.3 1 1.7-1.5 1.5-1.7-1-1.3.6-.4 1.9H6.9l-.4-1.9-1.3-.6-1.7 1-1.5-1.5 1-1.7-.6-1.3-1.9-.4V6.9l1.9-.4.6-1.3-1-1.7 1.5-1.5 1.7 1 1.3-.6z',
  ),
  help: questionMark,
  minimize: <path d="M3.5 8.5h9" />,
  maximize: <rect x="3.5" y="3.5" width="9" height="9" rx=".6" />,
  restore: withPath(<rect x="2.5" y="5.5" width="8" height="8" rx=".6" />, 'M5.5 5.5V2.5h8v8h-3'),
  close: <path d="M4 4l8 8M12 4l-8 8" />,
  play: <path d="M5 3.2v9.6L12.6 8z" fill="currentColor" />,
  stop: <rect x="4" y="4" width="8" height="8" rx="1" fill="currentColor" />,
  lock: withPath(<rect x="3" y="7" width="10" height="7.5" rx="1" />, 'M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2'),
  hourglass: <path d="M4 1.5h8M4 14.5h8M5 1.5v2.8L8 8l3-3.7V1.5M5 14.5v-2.8L8 8l3 3.7v2.8" />,
  eye: (
    <>
      <path d="M1 8s2.6-4.8 7-4.8S15 8 15 8s-2.6 4.8-7 4.8S1 8 1 8z" />
      <circle cx="8" cy="8" r="2.2" />
    </>
  ),
  eyeOff: withPath(
    <path d="M6.3 3.4A7 7 0 0 1 8 3.2C12.4 3.2 15 8 15 8a12 12 0 0 1-1.9 2.5M10.1 12.4a6.8 6.8 0 0 1-2.1.4C3.6 12.8 1 8 1 8a12 12 0 0 1 2.6-3.2" />,
    'M6.5 6.5a2.2 2.2 0 0 0 3 3M2 2l12 12',
  ),
  // The mapping types (the font's symbols ● ⊕ ◎ ◉ ≡ … come out a third of the size in a CJK font).
  typeTap: <circle cx="8" cy="8" r="4.5" fill="currentColor" />,
  typeSwipe: <path d="M1.5 10.5c2-4 4-1 6-3.5s3.5-2.5 6-3M10.5 3.2l3 .8-.9 3" />,
  typeSimpleSwipe: <path d="M2 8h11.5M10 4.5 13.5 8 10 11.5" />,
  typeFourWay: <path d="M8 1.5 9.6 6.4 14.5 8 9.6 9.6 8 14.5 6.4 9.6 1.5 8 6.4 6.4z" fill="currentColor" />,
  typeDpad: ringed(<path d="M8 1.7v12.6M1.7 8h12.6" />),
  typeAiming: ringed(<circle cx="8" cy="8" r="3" />),
  typeFreeLook: ringed(<circle cx="8" cy="8" r="3.2" fill="currentColor" />),
  typeMacro: <path d="M2.5 4h11M2.5 8h11M2.5 12h11" />,
  typeRecoil: <path d="M3.2 5.5A5.5 5.5 0 1 1 2.5 9M2.8 2v3.8h3.8" />,
  typeZoom: withPath(<rect x="2" y="2" width="12" height="12" rx="1" />, 'M8 2v12M2 8h12'),
  typeInfo: ringed(<path d="M8 7.2v4.3M8 4.6v.01" />),
  typeStickMouse: ringed(<circle cx="8" cy="8" r="1.6" fill="currentColor" />),
  typeMoba: (
    <path d="M8 1.5c.8 3.3 3.2 5.7 6.5 6.5-3.3.8-5.7 3.2-6.5 6.5-.8-3.3-3.2-5.7-6.5-6.5 3.3-.8 5.7-3.2 6.5-6.5z" />
  ),
  typeCancel: <path d="M3.5 3.5l9 9M12.5 3.5l-9 9" />,
  typeMove: <path d="M2 8h2M6 8h2M10 8h3.5M10.5 5 13.5 8l-3 3" />,
  typeUnknown: questionMark,
} as const;

export type IconName = keyof typeof shapes;

export function Icon({ name, size = 12, style }: { name: IconName; size?: number; style?: CSSProperties }) {
  return (
    <svg
      data-icon={name}
      aria-hidden="true"
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
      style={{ display: 'inline-block', verticalAlign: 'middle', flex: 'none', ...style }}
    >
      {shapes[name]}
    </svg>
  );
}
