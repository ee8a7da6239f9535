// The one trusted phone in the pairing dialog: whether it is online, its versions, and the ways to replace or
// forget it.

import { useTranslation } from 'react-i18next';
import type { TrustedPhone } from '../api/companionLink';
import { Button } from '../components/Button';

interface TrustedPhoneCardProps {
  phone: TrustedPhone;
  online: boolean;
  appVersion: string | null;
  desktopVersion: string | null;
  onRebind: () => void;
  onUnpair: () => void;
}

export function TrustedPhoneCard({
  phone,
  online,
  appVersion,
  desktopVersion,
  onRebind,
  onUnpair,
}: TrustedPhoneCardProps) {
  const { t } = useTranslation('editor', { keyPrefix: 'global.cursor.pair' });
  return (
    <div data-testid="trusted-phone" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 8 }}>
        <strong style={{ color: 'var(--ink-0)' }}>{phone.name || t('phone')}</strong>
        <span style={{ fontSize: 12, color: online ? 'var(--ok)' : 'var(--ink-2)' }}>
          {t(online ? 'trusted.online' : 'trusted.offline')}
        </span>
      </div>
      {(appVersion || desktopVersion) && (
        <span style={{ fontSize: 11, fontFamily: 'var(--mono)', color: 'var(--ink-2)' }}>
          {t('versions', { app: appVersion || '—', desktop: desktopVersion || '—' })}
        </span>
      )}
      <p style={{ margin: 0, fontSize: 12, color: 'var(--ink-1)' }}>{t('trusted.hint')}</p>
      <div style={{ display: 'flex', gap: 8 }}>
        <Button onClick={onRebind}>{t('trusted.rebind')}</Button>
        <Button variant="danger" onClick={onUnpair}>
          {t('trusted.unpair')}
        </Button>
      </div>
    </div>
  );
}
