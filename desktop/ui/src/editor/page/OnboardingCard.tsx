// The "Before you start" card over the canvas: the first steps that still apply, each with its action.

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { fitFrame, noReserve, placeFrame, type Reserve, type Size } from '../../phoneScreen/frameFit';
import { useElementSize } from '../../phoneScreen/useElementSize';
import { onboardingPlacement, type OnboardingItem, type OnboardingPlacement } from './onboarding';

const numbers = ['①', '②', '③'];

const margin = 12;

/** The room the card takes at the top or the left of the canvas, with its margin on both sides. */
export function cardReserve(placement: OnboardingPlacement, card: { width: number; height: number }): Reserve {
  if (card.width <= 0 || card.height <= 0) return noReserve;
  return placement === 'left' ? { top: 0, left: card.width + 2 * margin } : { top: card.height + 2 * margin, left: 0 };
}

const placements: Record<OnboardingPlacement, CSSProperties> = {
  across: { top: 12, left: 12, right: 12 },
  // Above a landscape frame the card lays its steps side by side: low, it leaves the frame its height.
  topCentre: { top: 12, left: '50%', transform: 'translateX(-50%)', width: 'min(640px, calc(100% - 24px))' },
  left: { left: 12, top: '50%', transform: 'translateY(-50%)', maxWidth: 280 },
};

/**
 * Whether the card would make the phone frame smaller. In a small window it then folds into a button, as the
 * phone's screen matters more there than the card, which opens again from the button.
 */
export function cardFolds(area: Size, shape: Size, reserve: Reserve): boolean {
  const whole = fitFrame(area, shape);
  const beside = placeFrame(area, shape, reserve);
  return !!whole && (!beside || beside.width < whole.width * 0.98);
}

/** Laid over the whole canvas, so the card can be placed by the canvas's width. */
export function OnboardingCard({
  items,
  orientation,
  shape,
  small,
  onAction,
  onClose,
  onReserve,
}: {
  items: readonly OnboardingItem[];
  orientation: string;
  /** A small window, where the card gives the phone frame its room. */
  small: boolean;
  /** The phone frame's shape, to tell whether the card can stand beside it. */
  shape: Size;
  onAction: (item: OnboardingItem) => void;
  onClose: () => void;
  /** Told the room the card takes, so the phone frame can stay clear of it. */
  onReserve?: (reserve: Reserve) => void;
}) {
  const { t } = useTranslation('editor');
  const area = useRef<HTMLDivElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const areaSize = useElementSize(area);
  const card = useElementSize(cardRef);
  const placement = onboardingPlacement(areaSize.width, orientation);
  // The card's size where it stands unfolded: folded it hangs elsewhere, and its size there would decide nothing.
  const [openSize, setOpenSize] = useState(card);
  const wanted = items.length ? cardReserve(placement, openSize) : noReserve;
  const folds = small && cardFolds(areaSize, shape, wanted);
  const [unfolded, setUnfolded] = useState(false);
  const { width: cardWidth, height: cardHeight } = card;
  useEffect(() => {
    if (!folds)
      setOpenSize((old) =>
        old.width === cardWidth && old.height === cardHeight ? old : { width: cardWidth, height: cardHeight },
      );
  }, [folds, cardWidth, cardHeight]);
  // Folded, the card is still laid out (hidden) so that its size is known when the room grows.
  const hidden = folds && !unfolded;
  const reserve = folds ? noReserve : wanted;
  const { top, left } = reserve;
  useEffect(() => onReserve?.({ top, left }), [onReserve, top, left]);
  useEffect(() => () => onReserve?.(noReserve), [onReserve]);
  return (
    <div
      ref={area}
      style={{ position: 'absolute', inset: 0, pointerEvents: 'none', display: items.length ? undefined : 'none' }}
    >
      {folds && (
        <Button
          data-testid="onboarding-unfold"
          variant={unfolded ? 'active' : 'default'}
          aria-expanded={unfolded}
          onClick={() => setUnfolded((open) => !open)}
          style={{ position: 'absolute', top: 6, left: 6, zIndex: 6, pointerEvents: 'auto', height: 24, fontSize: 11 }}
        >
          {t('narrow.onboarding', { count: items.length })}
        </Button>
      )}
      <div
        ref={cardRef}
        data-testid="onboarding-card"
        data-placement={placement}
        data-folded={hidden || undefined}
        aria-hidden={hidden || undefined}
        style={{
          position: 'absolute',
          zIndex: 5,
          pointerEvents: hidden ? 'none' : 'auto',
          visibility: hidden ? 'hidden' : 'visible',
          padding: 12,
          borderRadius: 10,
          background: 'var(--surface-1)',
          border: '1px solid var(--line)',
          boxShadow: '0 8px 24px rgba(0, 0, 0, 0.4)',
          ...placements[placement],
          // Opened from the folded button, the card hangs under it.
          ...(folds ? { top: 36, left: 6, right: placement === 'across' ? 6 : 'auto', transform: 'none' } : {}),
        }}
      >
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8 }}>
          <strong style={{ color: 'var(--ink-0)', fontSize: 13 }}>{t('onboarding.title')}</strong>
          <button
            type="button"
            className="tovix-icon-button"
            title={t('onboarding.close')}
            aria-label={t('onboarding.close')}
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        <div style={placement === 'topCentre' ? { display: 'flex', gap: 16 } : undefined}>
          {items.map((item, i) => (
            <div
              key={item}
              data-testid={`onboarding-${item}`}
              style={{ display: 'flex', flex: 1, gap: 8, alignItems: 'flex-start', marginBottom: 8 }}
            >
              <span style={{ color: 'var(--accent)' }}>{numbers[i]}</span>
              <div style={{ flex: 1 }}>
                <div style={{ fontSize: 12, color: 'var(--ink-1)', marginBottom: 6 }}>
                  {t(`onboarding.${item}.text`)}
                </div>
                <Button variant="active" onClick={() => onAction(item)}>
                  {t(`onboarding.${item}.button`)}
                </Button>
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
