// Small line icons drawn inline, so that they look the same on every machine: a symbol taken from a font shows as an
// empty box where no installed font has it.

import type { CSSProperties } from 'react';

const shapes = {
  crosshair: (
    <>
      <circle cx="8" cy="8" r="4.5" />
      <path d="M8 1v4M8 11v4M1 8h4M11 8h4" />
    </>
  ),
  duplicate: (
    <>
      <rect x="5.5" y="5.5" width="8.5" height="8.5" rx="1" />
      <path d="M10.5 5.5V3a1 1 0 0 0-1-1H3a1 1 0 0 0-1 1v6.5a1 1 0 0 0 1 1h2.5" />
    </>
  ),
  keyboard: (
    <>
      <rect x="1" y="4" width="14" height="8.5" rx="1.2" />
      <path d="M3.5 6.8h1M6.5 6.8h1M9.5 6.8h1M12 6.8h.5M4.5 9.8h7" />
    </>
  ),
  mouse: (
    <>
      <rect x="4" y="1.5" width="8" height="13" rx="4" />
      <path d="M8 1.5v5M4 6.5h8" />
    </>
  ),
  pad: (
    <>
      <rect x="2" y="2" width="12" height="12" rx="1.5" />
      <path d="M2 8h12M8 2v12" />
    </>
  ),
  gamepad: (
    <>
      <path d="M4.5 4.5h7A3.5 3.5 0 0 1 15 8v1.2a2.3 2.3 0 0 1-4.1 1.4L10 9.5H6l-.9 1.1A2.3 2.3 0 0 1 1 9.2V8a3.5 3.5 0 0 1 3.5-3.5z" />
      <path d="M4.7 6.5v2.4M3.5 7.7h2.4M11 7.2h.01M12 8.7h.01" />
    </>
  ),
  lock: (
    <>
      <rect x="3" y="7" width="10" height="7.5" rx="1" />
      <path d="M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2" />
    </>
  ),
  hourglass: <path d="M4 1.5h8M4 14.5h8M5 1.5v2.8L8 8l3-3.7V1.5M5 14.5v-2.8L8 8l3 3.7v2.8" />,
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
