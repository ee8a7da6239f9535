// The pairing dialog: install the companion App over the local network, pair it by QR code or manual code (or see
// and manage the one trusted phone), then calibrate the phone model. Opened from the companion-app view and from
// the editor, which may bring the calibration step into focus.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import { Modal } from '../components/Modal';
import { errorText } from '../common/errorText';
import { svgImageSource } from '../common/safeLinks';
import { CalibrationStep } from './CalibrationStep';
import { pairingDialogState } from './pairingRules';
import { StepCard } from './StepCard';
import { TrustedPhoneCard } from './TrustedPhoneCard';
import { usePairing, type PairingState } from './usePairing';
import { VersionVerdictBanner } from './VersionVerdictBanner';

export interface PairingDialogProps {
  open: boolean;
  onClose: () => void;
  profileId?: string | null;
  /** 3: scroll the calibration step into view and outline it for a moment. */
  focusStep?: 3 | null;
  onCalibrated?: () => void;
}

const focusAfterMs = 80;
const outlineUntilMs = 1800;

export function PairingDialog({ open, onClose, profileId = null, focusStep = null, onCalibrated }: PairingDialogProps) {
  const { t } = useTranslation('editor', { keyPrefix: 'global.cursor.pair' });
  const link = usePairing(open);
  const [installOpenChoice, setInstallOpenChoice] = useState<boolean | null>(null);
  const [outlined, setOutlined] = useState(false);
  const calibrateStep = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!open) return;
    setInstallOpenChoice(null);
    if (focusStep !== 3) return;
    const focus = setTimeout(() => {
      calibrateStep.current?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      setOutlined(true);
    }, focusAfterMs);
    const unfocus = setTimeout(() => setOutlined(false), outlineUntilMs);
    return () => {
      clearTimeout(focus);
      clearTimeout(unfocus);
      setOutlined(false);
    };
  }, [open, focusStep]);

  const bundledAppVersion = link.capabilities?.bundledAppVersion ?? null;
  const derived = pairingDialogState({ ...link, bundledAppVersion, installOpenChoice });

  return (
    <Modal open={open} title={t('title')} onClose={onClose} width={420}>
      <div data-testid="pairing-dialog" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
        <StepCard
          number={1}
          testId="pairing-step-install"
          title={t('steps.install')}
          status={derived.connected ? t('install.installed') : undefined}
          foldable={{ open: derived.installOpen, onToggle: () => setInstallOpenChoice(!derived.installOpen) }}
        >
          <InstallStep link={link} updateAvailable={derived.updateAvailable} bundledAppVersion={bundledAppVersion} />
        </StepCard>
        <StepCard number={2} testId="pairing-step-pair" title={t('steps.pair')}>
          {!derived.showingCode && link.trusted ? (
            <TrustedPhoneCard
              phone={link.trusted}
              online={derived.connected}
              appVersion={link.appVersion ?? link.trusted.appVersion ?? null}
              desktopVersion={link.capabilities?.desktopVersion ?? null}
              onRebind={link.rebind}
              onUnpair={() => void link.unpair()}
            />
          ) : (
            <PairingCode link={link} connected={derived.connected} incompatible={derived.incompatible} />
          )}
        </StepCard>
        <StepCard
          ref={calibrateStep}
          number={3}
          testId="pairing-step-calibrate"
          title={t('steps.calibrate')}
          highlighted={outlined}
        >
          <CalibrationStep
            connected={derived.connected}
            paired={link.trusted !== null}
            profileId={profileId}
            onCalibrated={onCalibrated}
          />
        </StepCard>
        <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
          <Button variant="primary" onClick={onClose}>
            {t('done')}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

const note = (colour = 'var(--ink-1)') => ({ margin: 0, fontSize: 12, color: colour });
const mono = { fontFamily: 'var(--mono)', fontSize: 12, color: 'var(--ink-0)' } as const;

function QrCode({ svg, testId }: { svg: string; testId: string }) {
  const source = svgImageSource(svg);
  if (!source) return null;
  return (
    <div style={{ alignSelf: 'center', background: '#fff', padding: 12, borderRadius: 'var(--radius-control)' }}>
      <img data-testid={testId} src={source} alt="" width={200} height={200} style={{ display: 'block' }} />
    </div>
  );
}

function InstallStep({
  link,
  updateAvailable,
  bundledAppVersion,
}: {
  link: PairingState;
  updateAvailable: boolean;
  bundledAppVersion: string | null;
}) {
  const { t } = useTranslation('editor', { keyPrefix: 'global.cursor.pair.install' });
  const installer = link.installer;
  return (
    <>
      <p style={note()}>{t('hint')}</p>
      {installer && !installer.reachable && <p style={note('var(--warn)')}>{t('offline')}</p>}
      {installer?.reachable && !installer.available && <p style={note('var(--warn)')}>{t('unavailable')}</p>}
      {installer?.reachable && installer.available && (
        <>
          <QrCode svg={installer.qrSvg} testId="install-qr" />
          <div style={{ textAlign: 'center' }}>
            <div className="tovix-selectable" style={mono}>
              {installer.url}
            </div>
            <div style={note('var(--ink-2)')}>{t('scanWithBrowser')}</div>
            <div style={note('var(--ink-2)')}>{t('version', { version: installer.version })}</div>
          </div>
        </>
      )}
      {updateAvailable && (
        <p data-testid="install-update" style={note('var(--warn)')}>
          {t('updateAvailable', { current: link.appVersion, bundled: bundledAppVersion })}
        </p>
      )}
    </>
  );
}

function PairingCode({
  link,
  connected,
  incompatible,
}: {
  link: ReturnType<typeof usePairing>;
  connected: boolean;
  incompatible: boolean;
}) {
  const { t, i18n } = useTranslation('editor', { keyPrefix: 'global.cursor.pair' });
  const { pairing } = link;
  const address = pairing ? `${pairing.host}:${pairing.port}` : '';
  const [pillText, pillColour] = connected
    ? [t('connected', { name: link.name || t('phone') }), 'var(--accent)']
    : incompatible
      ? [t('incompatible'), 'var(--err)']
      : [t('waiting'), 'var(--warn)'];
  return (
    <>
      {link.error && (
        <p role="alert" style={note('var(--err)')}>
          {errorText(i18n, link.error)}
        </p>
      )}
      {pairing && !pairing.reachable && <p style={note('var(--warn)')}>{t('offline')}</p>}
      {pairing && (
        <>
          {link.rebinding && <p style={note('var(--accent)')}>{t('trusted.rebindHint')}</p>}
          <QrCode svg={pairing.qrSvg} testId="pairing-qr" />
          <div style={{ textAlign: 'center' }}>
            <div className="tovix-selectable" data-testid="pairing-address" style={mono}>
              {address}
            </div>
            <div style={note('var(--ink-2)')}>{t('pairScanWithApp')}</div>
          </div>
          {pairing.manualCode && (
            <div style={{ textAlign: 'center' }}>
              <div className="tovix-selectable" data-testid="pairing-manual-code" style={mono}>
                {`${address}:${pairing.manualCode}`}
              </div>
              <div style={note('var(--ink-2)')}>{t('manualHint')}</div>
            </div>
          )}
          <span
            data-testid="pairing-status"
            style={{
              alignSelf: 'center',
              fontSize: 12,
              padding: '2px 10px',
              borderRadius: 10,
              border: `1px solid ${pillColour}`,
              color: pillColour,
            }}
          >
            {pillText}
          </span>
          {(connected || incompatible) && (link.appVersion || link.capabilities?.desktopVersion) && (
            <span style={{ ...note('var(--ink-2)'), alignSelf: 'center', fontFamily: 'var(--mono)' }}>
              {t('versions', { app: link.appVersion || '—', desktop: link.capabilities?.desktopVersion || '—' })}
            </span>
          )}
          {incompatible && link.verdict && link.verdict !== 'compatible' && (
            <VersionVerdictBanner
              verdict={link.verdict}
              appVersion={link.appVersion}
              bundledAppVersion={link.capabilities?.bundledAppVersion ?? null}
            />
          )}
        </>
      )}
      <div style={{ display: 'flex', gap: 8 }}>
        <Button onClick={() => void link.newCode()}>{t('regenerate')}</Button>
        {link.rebinding && link.trusted && <Button onClick={link.keepCurrent}>{t('trusted.cancelRebind')}</Button>}
      </div>
    </>
  );
}
