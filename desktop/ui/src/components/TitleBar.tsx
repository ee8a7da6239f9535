// The main window's own title bar: product and version, the device status pill, settings, help and the window
// buttons. The window has no frame of the operating system, so this bar is its drag region.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentWindow } from '../bridge';
import logoWhite from '../assets/logo-white.png';
import { usePlatform } from '../providers/PlatformProvider';
import { useUpdate } from '../providers/UpdateProvider';
import { useDevice } from '../providers/DeviceProvider';
import { useVerification } from '../providers/VerificationProvider';
import { useOutputMethod } from '../providers/outputMethod';
import { bridgeStatus, overallState, type SnapshotState, type BridgeStatus } from '../providers/deviceStatus';
import { requestWindowClose } from '../common/closeGuard';
import { IconButton, StatusDot, type DotColour } from './Button';
import { Icon } from './Icon';
import { logFailure } from '../common/failures';

const versionUntilKnown = '0.2.0';

const phoneDots: Record<SnapshotState, { colour: DotColour; glow: boolean }> = {
  disconnected: { colour: 'grey', glow: false },
  unactivated: { colour: 'warn', glow: false },
  ready: { colour: 'ok', glow: true },
  running: { colour: 'accent', glow: true },
};

const bridgeDots: Record<BridgeStatus, { colour: DotColour; glow: boolean }> = {
  absent: { colour: 'grey', glow: false },
  driverNeeded: { colour: 'warn', glow: false },
  detected: { colour: 'ok', glow: true },
};

function StatusPill() {
  const { t } = useTranslation('titlebar');
  const { snapshot } = useDevice();
  const verification = useVerification();
  const { effectiveMethod } = useOutputMethod();
  const running = snapshot.state === 'running';
  let name: string;
  let state: string;
  let dot: { colour: DotColour; glow: boolean };
  if (effectiveMethod === 'esp32') {
    const status = bridgeStatus(snapshot);
    name = t('esp32.label');
    state = t(`esp32.${running ? 'running' : status}`);
    dot = running ? { colour: 'accent', glow: false } : bridgeDots[status];
  } else {
    const overall = overallState(snapshot, verification.get);
    const primary = snapshot.phones.find((phone) => phone.platformId === snapshot.primaryPlatformId);
    name = primary?.name ?? t('noDevice');
    state = t(`states.${overall}`);
    dot = phoneDots[overall];
  }
  return (
    <div
      data-testid="status-pill"
      className="tovix-no-drag"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        height: 24,
        padding: '0 12px',
        borderRadius: 'var(--radius-pill)',
        border: '1px solid var(--line)',
        background: running ? 'var(--accent-tint)' : 'var(--surface-1)',
      }}
    >
      <StatusDot colour={dot.colour} glow={dot.glow} />
      <span style={{ color: 'var(--ink-1)' }}>{name}</span>
      <span style={{ fontFamily: 'var(--mono)', fontSize: 10.5, letterSpacing: '0.08em', color: 'var(--ink-2)' }}>
        {state}
      </span>
    </div>
  );
}

/** The window's minimize, maximize and close buttons; `height` fits them to a header lower than the title bar's. */
export function WindowButtons({ height }: { height?: number } = {}) {
  const { t } = useTranslation('titlebar');
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let gone = false;
    const read = () =>
      void currentWindow
        .isMaximized()
        .then((m) => !gone && setMaximized(m), logFailure('[window] reading the maximized state'));
    read();
    const stop = currentWindow.onResized(read);
    return () => {
      gone = true;
      stop();
    };
  }, []);
  const failed = (what: string) => logFailure(`[window] ${what}`);
  // Lower buttons are narrower too, so a narrow window keeps room for what stands beside them.
  const size = height === undefined ? undefined : { height, width: Math.round(height * 1.15) };
  return (
    <div style={{ display: 'flex', flex: 'none', marginLeft: 4 }}>
      <IconButton
        className="tovix-window-button"
        style={size}
        title={t('window.minimize')}
        onClick={() => void currentWindow.minimize().catch(failed('minimizing'))}
      >
        <Icon name="minimize" size={14} />
      </IconButton>
      <IconButton
        className="tovix-window-button"
        style={size}
        title={t(maximized ? 'window.restore' : 'window.maximize')}
        onClick={() => void currentWindow.toggleMaximize().then(setMaximized, failed('maximizing'))}
      >
        <Icon name={maximized ? 'restore' : 'maximize'} size={14} />
      </IconButton>
      <IconButton
        className="tovix-window-button tovix-window-close"
        style={size}
        title={t('window.close')}
        onClick={requestWindowClose}
      >
        <Icon name="close" size={14} />
      </IconButton>
    </div>
  );
}

export function TitleBar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation('titlebar');
  const platform = usePlatform();
  const { currentVersion, hasUpdate } = useUpdate();
  return (
    <header
      data-testid="titlebar"
      className="tovix-drag"
      style={{
        height: 38,
        flex: 'none',
        display: 'grid',
        gridTemplateColumns: '1fr auto 1fr',
        alignItems: 'center',
        padding: '0 0 0 12px',
        background: 'var(--titlebar)',
        borderBottom: '1px solid var(--line)',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        {platform?.hasNativeTrafficLights && <span style={{ width: 70, flex: 'none' }} />}
        <img src={logoWhite} alt="" width={22} height={22} draggable={false} />
        <strong style={{ color: 'var(--ink-0)', letterSpacing: '0.02em' }}>{t('appName', { ns: 'common' })}</strong>
        <span style={{ fontFamily: 'var(--mono)', fontSize: 11, color: 'var(--ink-3)' }}>
          {t('version', { ns: 'common', version: currentVersion ?? versionUntilKnown })}
        </span>
      </div>
      <StatusPill />
      <div
        className="tovix-no-drag"
        style={{ display: 'flex', alignItems: 'center', justifyContent: 'flex-end', gap: 2 }}
      >
        <IconButton
          title={t(hasUpdate ? 'settingsUpdate' : 'settings')}
          onClick={onOpenSettings}
          style={{ position: 'relative' }}
        >
          <Icon name="settings" size={15} />
          {hasUpdate && (
            <span
              style={{
                position: 'absolute',
                top: 4,
                right: 4,
                width: 6,
                height: 6,
                borderRadius: '50%',
                background: 'var(--err)',
              }}
            />
          )}
        </IconButton>
        <IconButton title={t('help')}>
          <Icon name="help" size={15} />
        </IconButton>
        {platform?.windowControls === 'custom' && <WindowButtons />}
      </div>
    </header>
  );
}
