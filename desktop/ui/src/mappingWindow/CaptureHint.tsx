// The capture hint: how to release the mouse (or how to capture it again, or what keeps it from being captured). A player cannot hover a tooltip while the
// mouse is captured, so the way out must be visible at every window size: the whole sentence in the header when
// the chips leave room for it, else its short form there, else the short form on a line of its own over the top of
// the stage, where the frame leaves a margin.

import { useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';

export type HintFit = 'whole' | 'short' | 'line';

/** Which form the room allows; the box's width does not depend on the form shown, so the choice settles at once. */
export function hintFit(room: number, wholeWidth: number, shortWidth: number): HintFit {
  if (wholeWidth > 0 && room >= wholeWidth) return 'whole';
  if (shortWidth > 0 && room >= shortWidth) return 'short';
  return 'line';
}

const oneLine: CSSProperties = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' };
const hintPx = 12;

// A text's width in the box's type at the hint's size, measured off the page: no second copy of the words stands in
// it for a reader or a search to find.
let measurer: CanvasRenderingContext2D | null | undefined;
function textWidth(text: string, box: HTMLElement): number {
  measurer ??= typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (!measurer) return 0;
  const style = getComputedStyle(box);
  measurer.font = `${style.fontWeight} ${hintPx}px ${style.fontFamily}`;
  return Math.ceil(measurer.measureText(text).width);
}

function useHintRoom(box: RefObject<HTMLElement | null>, texts: [string, string]): [number, number, number] {
  const [widths, setWidths] = useState<[number, number, number]>([0, 0, 0]);
  const [whole, short] = texts;
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => {
      const next: [number, number, number] = [
        element.getBoundingClientRect().width,
        textWidth(whole, element),
        textWidth(short, element),
      ];
      setWidths((old) => (old.every((w, i) => w === next[i]) ? old : next));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    window.addEventListener('resize', measure);
    // The page's fonts may come after the first measure and draw wider or narrower.
    void document.fonts?.ready.then(measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [box, whole, short]);
  return widths;
}

/** The hint's place in the header: it takes what the chips leave and shows the form that fits there. */
export function HeaderHint({
  captured,
  hintKey: key,
  onFit,
}: {
  captured: boolean;
  hintKey: string;
  onFit: (fit: HintFit) => void;
}) {
  const { t } = useTranslation('runtime');
  const whole = t(key);
  const short = t([`${key}Short`, key]);
  const boxRef = useRef<HTMLSpanElement>(null);
  const [room, wholeWidth, shortWidth] = useHintRoom(boxRef, [whole, short]);
  const fit = hintFit(room, wholeWidth, shortWidth);
  useLayoutEffect(() => onFit(fit), [fit, onFit]);
  const color = captured ? 'var(--ink-2)' : 'var(--warn)';
  return (
    <span
      ref={boxRef}
      style={{
        flex: '1 1 0',
        minWidth: 0,
        position: 'relative',
        height: '100%',
        display: 'flex',
        alignItems: 'center',
      }}
    >
      {fit !== 'line' && (
        <span data-testid="capture-hint" data-fit={fit} title={whole} style={{ ...oneLine, fontSize: hintPx, color }}>
          {fit === 'whole' ? whole : short}
        </span>
      )}
    </span>
  );
}

/** The short form on a line of its own at the top of the stage, for a header with no room for it. */
export function StageHint({ captured, hintKey: key }: { captured: boolean; hintKey: string }) {
  const { t } = useTranslation('runtime');
  return (
    <div
      style={{
        position: 'absolute',
        top: 3,
        left: 0,
        right: 0,
        display: 'flex',
        justifyContent: 'center',
        pointerEvents: 'none',
        zIndex: 2,
      }}
    >
      <span
        data-testid="capture-hint"
        data-fit="line"
        title={t(key)}
        style={{
          ...oneLine,
          maxWidth: 'calc(100% - 12px)',
          fontSize: 11,
          lineHeight: '16px',
          padding: '0 8px',
          borderRadius: 'var(--radius-pill)',
          background: 'var(--titlebar)',
          color: captured ? 'var(--ink-2)' : 'var(--warn)',
        }}
      >
        {t([`${key}Short`, key])}
      </span>
    </div>
  );
}
