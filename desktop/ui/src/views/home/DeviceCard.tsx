// The home view's card of the connected phone, or of the bridge board when reports go through it.

import { useTranslation } from 'react-i18next';
import { Button, Caption, StatusDot } from '../../components/Button';
import { useDevice } from '../../providers/DeviceProvider';
import { useVerification } from '../../providers/VerificationProvider';
import { useNavigation } from '../../providers/NavigationProvider';
import { useOutputMethod } from '../../providers/outputMethod';
import { bridgeStatus, overallState } from '../../providers/deviceStatus';
import { bridgeLooks, phoneLooks, type CardLook } from './deviceCard';
import { card } from './styles';

const dotVar = {
  grey: 'var(--ink-3)',
  warn: 'var(--warn)',
  ok: 'var(--ok)',
  accent: 'var(--accent)',
  err: 'var(--err)',
};

export function DeviceCard() {
  const { t } = useTranslation('home');
  const { snapshot } = useDevice();
  const verification = useVerification();
  const { effectiveMethod } = useOutputMethod();
  const { navigate } = useNavigation();

  let look: CardLook;
  let title: string;
  let state: string;
  if (effectiveMethod === 'esp32') {
    const status = bridgeStatus(snapshot);
    [state, look, title] = [status, bridgeLooks[status], t('device.esp32.title')];
  } else {
    const overall = overallState(snapshot, verification.get);
    const primary = snapshot.phones.find((phone) => phone.platformId === snapshot.primaryPlatformId);
    const name = overall !== 'disconnected' && primary?.name ? primary.name : t('device.disconnected.title');
    [state, look, title] = [overall, phoneLooks[overall], name];
  }
  const colour = dotVar[look.dot];
  const primaryAction = look.action === 'openUsb';
  return (
    <section
      data-testid="device-card"
      data-state={state}
      style={{ ...card, display: 'flex', alignItems: 'center', gap: 16, padding: 18 }}
    >
      <div
        style={{
          width: 44,
          height: 44,
          flex: 'none',
          borderRadius: 'var(--radius-card)',
          background: 'var(--surface-2)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <StatusDot colour={look.dot} glow={look.glow} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <strong data-testid="device-title" style={{ fontSize: 16, color: 'var(--ink-0)' }}>
            {title}
          </strong>
          <Caption
            style={{
              padding: '2px 8px',
              borderRadius: 'var(--radius-pill)',
              border: `1px solid ${look.framed ? colour : 'var(--line)'}`,
              color: look.framed ? colour : 'var(--ink-2)',
            }}
          >
            <span data-testid="device-tag">{t(`device.${look.texts}.tag`)}</span>
          </Caption>
        </div>
        <p style={{ margin: '6px 0 0', color: 'var(--ink-2)' }}>{t(`device.${look.texts}.message`)}</p>
      </div>
      <Button variant={primaryAction ? 'primary' : 'default'} onClick={() => navigate('usb')}>
        {primaryAction
          ? t(effectiveMethod === 'esp32' ? 'device.esp32.action' : 'device.unactivated.action')
          : t('device.manageUsb')}
      </Button>
    </section>
  );
}
