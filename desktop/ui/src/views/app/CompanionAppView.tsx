// The companion-app view: the trusted phone and its connection, the App this PC ships, what the App adds, and the
// phone models calibrated on this PC. Every button opens the pairing dialog.

import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import type { CursorLinkCapabilities, CursorLinkStatus, TrustedPhone } from '../../api/companionLink';
import { onCursorLink } from '../../api/events';
import { openUrl } from '../../bridge';
import { Button } from '../../components/Button';
import { useListener, useMounted } from '../../providers/useListener';
import { productWebsiteUrl } from '../../common/buildSettings';
import { useRelativeTime } from '../../common/useRelativeTime';
import { isRecord } from '../../common/records';
import { Callout, Card, Note, ViewHeader } from '../parts';
import { readCapabilities, readInstaller, readStatus, readTrusted, type AppInstallInfo } from '../../pairing/linkReads';
import { PairingDialog } from '../../pairing/PairingDialog';
import { linkState } from '../../pairing/pairingRules';
import { logFailure } from '../../common/failures';

interface Calibrated {
  deviceKey: string;
  displayName: string;
  updatedAt: string;
  orientations: number;
}

// The stored records as rows; what is not a record of ours is left out.
function calibratedRows(list: unknown): Calibrated[] {
  if (!isRecord(list)) return [];
  return Object.entries(list).flatMap(([deviceKey, record]) =>
    isRecord(record)
      ? [
          {
            deviceKey,
            displayName: typeof record.displayName === 'string' ? record.displayName : deviceKey,
            updatedAt: typeof record.updatedAt === 'string' ? record.updatedAt : '',
            orientations: isRecord(record.orientationByRotation) ? Object.keys(record.orientationByRotation).length : 0,
          },
        ]
      : [],
  );
}

interface Shown {
  trusted: TrustedPhone | null;
  status: CursorLinkStatus | null;
  calibrated: Calibrated[];
}

const capabilityRows = [
  ['upload', 'rows.uploadWithout', 'rows.uploadWith'],
  ['run', 'yes', 'yes'],
  ['cursorBasic', 'yes', 'yes'],
  ['cursorApp', 'no', 'yes'],
  ['calibrate', 'no', 'yes'],
] as const;

export function CompanionAppView() {
  const { t } = useTranslation('app');
  const timeAgo = useRelativeTime();
  const mounted = useMounted();
  const [capabilities, setCapabilities] = useState<CursorLinkCapabilities | null>(null);
  const [installer, setInstaller] = useState<AppInstallInfo | null>(null);
  const [shown, setShown] = useState<Shown>({ trusted: null, status: null, calibrated: [] });
  const [pairing, setPairing] = useState(false);

  const refresh = useCallback(async () => {
    const [trusted, status, calibrated] = await Promise.all([
      readTrusted(),
      readStatus(),
      api.calibrationList().then(calibratedRows, () => []),
    ]);
    if (mounted.current) setShown({ trusted, status, calibrated });
  }, [mounted]);

  useEffect(() => {
    let cancelled = false;
    void readCapabilities().then((answer) => !cancelled && setCapabilities(answer));
    void readInstaller().then((answer) => !cancelled && setInstaller(answer));
    void refresh();
    return () => void (cancelled = true);
  }, [refresh]);
  useListener(onCursorLink, () => void refresh());

  const { trusted, status, calibrated } = shown;
  const appVersion = trusted?.appVersion || status?.appVersion || null;
  const bundled = capabilities?.bundledAppVersion ?? null;
  const link = linkState({
    phase: status?.phase ?? '',
    verdict: status?.negotiation ?? null,
    appVersion,
    bundledAppVersion: bundled,
  });
  const openPairing = () => setPairing(true);
  const closePairing = () => {
    setPairing(false);
    void refresh();
  };

  return (
    <section data-testid="view-app" style={{ padding: 24, overflow: 'auto', height: '100%', boxSizing: 'border-box' }}>
      <div style={{ maxWidth: 820 }}>
        <ViewHeader title={t('title')}>
          <Note>{t('subtitle')}</Note>
        </ViewHeader>

        <Card title={t('connection.title')} testId="app-connection">
          {trusted ? (
            <>
              <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                <strong style={{ color: 'var(--ink-0)' }}>{trusted.name}</strong>
                <span style={{ fontSize: 12, color: link.connected ? 'var(--ok)' : 'var(--ink-2)', flex: 1 }}>
                  {t(link.connected ? 'connection.trustedOnline' : 'connection.trustedOffline')}
                </span>
                <Button onClick={openPairing}>{t('connection.manage')}</Button>
              </div>
              <Note>
                {t('connection.versions', { app: appVersion || '—', desktop: capabilities?.desktopVersion || '—' })}
              </Note>
              {trusted.lastConnectedAt && (
                <Note>{t('connection.lastConnected', { when: timeAgo(trusted.lastConnectedAt) })}</Note>
              )}
              {link.incompatible && <Callout tone="err" title={t('connection.incompatible')} />}
            </>
          ) : (
            <>
              <Note style={{ color: 'var(--ink-0)' }}>{t('connection.none')}</Note>
              <Note>{t('connection.noneHint')}</Note>
              <Button variant="primary" onClick={openPairing}>
                {t('connection.pair')}
              </Button>
            </>
          )}
        </Card>

        <Card title={t('install.title')} testId="app-install">
          <Note>{t('install.body')}</Note>
          {installer?.available ? (
            <Note>{t('install.version', { version: installer.version })}</Note>
          ) : (
            // Not a fault of anything: the App is there to be had from the web site, said as plainly as the text above.
            <Note>
              <span data-testid="app-install-elsewhere">{t('install.unavailable')}</span>{' '}
              <a
                href={productWebsiteUrl}
                onClick={(event) => {
                  event.preventDefault();
                  void openUrl(productWebsiteUrl).catch(logFailure('[link] opening the web site'));
                }}
              >
                {productWebsiteUrl}
              </a>
            </Note>
          )}
          {link.updateAvailable && (
            <Callout tone="warn" title={t('install.updateAvailable', { current: appVersion, bundled })} />
          )}
          {installer?.available && <Button onClick={openPairing}>{t('install.open')}</Button>}
        </Card>

        <Card title={t('capabilities.title')}>
          <table style={{ width: '100%', borderCollapse: 'collapse', fontSize: 12 }}>
            <thead>
              <tr style={{ color: 'var(--ink-2)', textAlign: 'left' }}>
                <th>{t('capabilities.feature')}</th>
                <th>{t('capabilities.withoutApp')}</th>
                <th>{t('capabilities.withApp')}</th>
              </tr>
            </thead>
            <tbody>
              {capabilityRows.map(([row, without, withApp]) => (
                <tr key={row} style={{ borderTop: '1px solid var(--line)' }}>
                  <td style={{ padding: '4px 0', color: 'var(--ink-0)' }}>{t(`capabilities.rows.${row}`)}</td>
                  <td style={{ color: without === 'no' ? 'var(--ink-3)' : 'var(--ink-1)' }}>
                    {t(`capabilities.${without}`)}
                  </td>
                  <td style={{ color: 'var(--ink-1)' }}>{t(`capabilities.${withApp}`)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>

        <Card
          title={t('calibration.title')}
          testId="app-calibrated"
          aside={trusted && <Button onClick={openPairing}>{t('calibration.manage')}</Button>}
        >
          {calibrated.length === 0 ? (
            <Note>{t('calibration.empty')}</Note>
          ) : (
            calibrated.map((row) => (
              <div
                key={row.deviceKey}
                data-testid="app-calibrated-row"
                style={{ padding: '6px 0', borderTop: '1px solid var(--line)' }}
              >
                <div style={{ color: 'var(--ink-0)', fontSize: 12 }}>{row.displayName}</div>
                <Note>
                  {t('calibration.updated', { when: timeAgo(row.updatedAt) })} ·{' '}
                  {t('calibration.count', { count: row.orientations })}
                </Note>
              </div>
            ))
          )}
        </Card>

        <Card title={t('help.title')}>
          <Note>{t('help.uninstall')}</Note>
          <Note>{t('help.single')}</Note>
        </Card>
      </div>
      <PairingDialog open={pairing} onClose={closePairing} profileId={null} />
    </section>
  );
}
