// The mapping window's frame: its header with the capture hint above the stage where the phone's screen is drawn.

import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { currentWindow } from '../bridge';
import { removeSplash } from '../boot/splash';
import { PlatformProvider } from '../providers/PlatformProvider';
import { SessionProvider } from '../providers/SessionProvider';
import { BaseMapsProvider } from '../providers/BaseMapsProvider';

function MappingFrame() {
  const { t, i18n } = useTranslation('runtime');
  useEffect(() => removeSplash(), []);
  useEffect(() => {
    void currentWindow.setTitle(t('window.title')).catch(() => {});
  }, [t, i18n.language]);
  return (
    <div data-testid="mapping-page" style={{ height: '100vh', display: 'flex', flexDirection: 'column', background: 'var(--canvas-bg)' }}>
      <header
        style={{
          height: 34,
          flex: 'none',
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '0 12px',
          background: 'var(--titlebar)',
          borderBottom: '1px solid var(--line)',
        }}
      >
        <span style={{ color: 'var(--warn)', fontSize: 12 }}>{t('hint.clickToCapture')}</span>
      </header>
      <div data-testid="mapping-stage" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <span style={{ color: 'var(--ink-3)' }}>{t('canvas.waiting')}</span>
      </div>
    </div>
  );
}

export function MappingPage() {
  return (
    <PlatformProvider>
      <SessionProvider>
        <BaseMapsProvider>
          <MappingFrame />
        </BaseMapsProvider>
      </SessionProvider>
    </PlatformProvider>
  );
}
