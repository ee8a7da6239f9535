// The strip above the canvas: how many guide images the scene has, "View guide" (with the main guide on hover)
// and "Generate guide".

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { BaseMapImage } from '../../components/CachedImage';
import { sceneGuides, type ConfigDocument } from '../../profileModel/document';
import { anySceneCanHaveGuide } from './generatorPlan';
import { mainGuide } from './guideStatus';

export interface GuideToolbarProps {
  config: ConfigDocument;
  sceneId: string | null;
  onViewGuide: () => void;
  onGenerate: () => void;
}

export const hoverCardDelayMs = 120;

export function GuideToolbar({ config, sceneId, onViewGuide, onGenerate }: GuideToolbarProps) {
  const { t } = useTranslation('editor');
  const scene = config.scenes.find((s) => s.id === sceneId) ?? null;
  const count = scene ? sceneGuides(scene).length : 0;
  const main = mainGuide(scene);
  const canGenerate = anySceneCanHaveGuide(config);
  const [cardShown, setCardShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const enter = () => {
    stopTimer();
    timer.current = setTimeout(() => setCardShown(true), hoverCardDelayMs);
  };
  const leave = () => {
    stopTimer();
    setCardShown(false);
  };

  return (
    <div
      data-testid="guide-toolbar"
      style={{
        height: 36,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '0 12px',
        borderBottom: '1px solid var(--line)',
        fontSize: 12,
      }}
    >
      <span data-testid="guide-summary" style={{ color: 'var(--ink-2)' }}>
        {count > 0 ? t('guide.toolbar.summary', { n: count }) : t('guide.toolbar.none')}
      </span>
      <span style={{ flex: 1 }} />
      {/* Tooltips sit on wrappers: a disabled button takes no pointer. */}
      <span
        style={{ position: 'relative' }}
        title={count === 0 ? t('guide.view.none') : undefined}
        onMouseEnter={main ? enter : undefined}
        onMouseLeave={leave}
      >
        <Button data-testid="guide-view" disabled={count === 0} onClick={onViewGuide}>
          {t('guide.view.button')}
        </Button>
        {cardShown && main && (
          <div
            data-testid="guide-hover-card"
            style={{
              position: 'absolute',
              top: 32,
              right: 0,
              width: 280,
              zIndex: 20,
              padding: 6,
              background: 'var(--surface-1)',
              border: '1px solid var(--line)',
              borderRadius: 8,
              boxShadow: '0 8px 24px rgba(0, 0, 0, 0.45)',
              pointerEvents: 'none',
            }}
          >
            <BaseMapImage
              baseMapId={main.guideAssetId}
              fit="contain"
              style={{ width: '100%', aspectRatio: `${main.width || 16} / ${main.height || 9}`, borderRadius: 6 }}
            />
          </div>
        )}
      </span>
      <span title={canGenerate ? undefined : t('guide.generate.needBaseAndKey')}>
        <Button data-testid="guide-generate" variant="primary" disabled={!canGenerate} onClick={onGenerate}>
          {t(count > 0 ? 'guide.generate.regenerate' : 'guide.generate.button')}
        </Button>
      </span>
    </div>
  );
}
