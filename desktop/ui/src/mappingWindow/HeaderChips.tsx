// The chips of the mapping window's header: a symbol, a label and a value, and the key that changes it.

import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon, type IconName } from '../components/Icon';
import { keyLabel } from '../profileModel/keyNames';

// A chip gives way after the hint has, a whole part at a time, so each part it still shows reads whole: first
// every chip's label (its symbol says what it is), then the keys, then the values, whose colour the symbol then
// takes (and whose words its tooltip keeps). Its symbol never gives way: however little room there is, the chips
// can be told apart (the keyboard's and the mouse's modes read alike).
export type ChipFit = 'whole' | 'noLabel' | 'valueOnly' | 'symbol';
const fits: readonly ChipFit[] = ['whole', 'noLabel', 'valueOnly', 'symbol'];

const shortening = { minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

// Whether a part of a chip in `header` is drawn shorter than its text.
const partCut = (header: HTMLElement) =>
  [...header.querySelectorAll<HTMLElement>('[data-chip-part]')].some((part) => part.scrollWidth > part.clientWidth);

/**
 * The fullest form of the chips that the header shows without cutting a part: measured again from the whole form
 * whenever the header's width or `words` (what the chips say) change.
 */
export function useChipFit(header: RefObject<HTMLElement | null>, words: string): ChipFit {
  const [level, setLevel] = useState(0);
  const [tick, remeasure] = useState(0);
  const measured = useRef({ width: -1, words: '' });
  useLayoutEffect(() => {
    const element = header.current;
    if (!element) return;
    const again = () => remeasure((n) => n + 1);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(again);
    observer?.observe(element);
    // The page's fonts may come after the first measure and draw wider or narrower.
    void document.fonts?.ready.then(() => {
      measured.current.width = -1;
      again();
    });
    return () => observer?.disconnect();
  }, [header]);
  // Start again from the whole form when the room or the words changed, else give way one step while a part is cut.
  useLayoutEffect(() => {
    const element = header.current;
    if (!element) return;
    const width = element.clientWidth;
    if (width !== measured.current.width || words !== measured.current.words) {
      measured.current = { width, words };
      if (level !== 0) {
        setLevel(0);
        return;
      }
    }
    if (level < fits.length - 1 && partCut(element)) setLevel(level + 1);
  }, [header, words, level, tick]);
  return fits[level];
}

export function Chip({
  icon,
  label,
  hotkey,
  fit,
  said,
  tone = 'var(--ink-2)',
  children,
  testId,
}: {
  icon: IconName;
  label: string;
  /** The value in words, and its colour: the symbol's tooltip and colour once the value gave way. */
  said: string;
  tone?: string;
  /** The key that changes the chip's value, shown in a box after it. */
  hotkey?: string;
  fit: ChipFit;
  children: ReactNode;
  testId: string;
}) {
  return (
    <span
      data-testid={testId}
      title={fit === 'symbol' ? `${label} ${said}` : undefined}
      aria-label={fit === 'symbol' ? `${label} ${said}` : undefined}
      style={{
        display: 'flex',
        alignItems: 'center',
        flex: '0 1 auto',
        minWidth: 30,
        overflow: 'hidden',
        boxSizing: 'border-box',
        height: 20,
        padding: '0 8px',
        borderRadius: 'var(--radius-pill)',
        border: '1px solid var(--line)',
        fontFamily: 'var(--mono)',
        fontSize: 10.5,
        letterSpacing: '0.06em',
        color: 'var(--ink-1)',
        whiteSpace: 'nowrap',
      }}
    >
      <Icon
        name={icon}
        size={12}
        style={fit === 'symbol' ? { color: tone } : { marginRight: 4, color: 'var(--ink-2)' }}
      />
      {fit === 'whole' && (
        <span data-chip-part="label" style={{ ...shortening, flex: '0 1000 auto', marginRight: 4 }}>
          {label}
        </span>
      )}
      {fit !== 'symbol' && (
        <span data-chip-part="value" style={{ ...shortening, flex: '0 1 auto' }}>
          {children}
        </span>
      )}
      {hotkey && (fit === 'whole' || fit === 'noLabel') && <KeyBox name={hotkey} />}
    </span>
  );
}

// The space between the parts of a chip.
export const apart = { marginLeft: 4 } as const;

const KeyBox = ({ name }: { name: string }) => {
  const { i18n } = useTranslation();
  return (
    <span
      data-chip-part="key"
      style={{
        ...shortening,
        flex: 'none',
        ...apart,
        border: '1px solid var(--line)',
        borderRadius: 3,
        padding: '0 3px',
      }}
    >
      {keyLabel(name, i18n)}
    </span>
  );
};
