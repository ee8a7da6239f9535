// The profile that a mapping run would use, with the ways to edit, change or start it.

import { useTranslation } from 'react-i18next';
import { Button, Caption } from '../../components/Button';
import { useProfiles } from '../../providers/ProfilesProvider';
import { useNavigation } from '../../providers/NavigationProvider';
import { useDevice } from '../../providers/DeviceProvider';
import { useVerification } from '../../providers/VerificationProvider';
import { useOutputMethod } from '../../providers/outputMethod';
import { bridgeStatus, overallState } from '../../providers/deviceStatus';
import { card } from './styles';

export function BoundProfile() {
  const { t } = useTranslation('home');
  const { profiles, activeProfileId } = useProfiles();
  const { navigate, openEditor } = useNavigation();
  const { snapshot } = useDevice();
  const verification = useVerification();
  const { effectiveMethod } = useOutputMethod();
  const active = profiles.find((profile) => profile.id === activeProfileId);
  const overall = overallState(snapshot, verification.get);
  const canStart =
    effectiveMethod === 'esp32' ? bridgeStatus(snapshot) === 'detected' : overall === 'ready' || overall === 'running';
  return (
    <section
      data-testid="bound-profile"
      style={{ ...card, display: 'flex', alignItems: 'center', gap: 12, padding: '12px 18px' }}
    >
      <Caption>{t('boundProfile')}</Caption>
      {active ? (
        <>
          <strong
            className="tovix-selectable"
            style={{
              flex: 1,
              minWidth: 0,
              color: 'var(--ink-0)',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {active.name}
          </strong>
          <Button onClick={() => openEditor(active.id, 'home')}>{t('edit')}</Button>
          <Button onClick={() => navigate('library')}>{t('change')}</Button>
          <Button
            variant="primary"
            disabled={!canStart}
            title={canStart ? undefined : t('startMapping.notReady')}
            onClick={() => openEditor(active.id, 'home', { run: true })}
          >
            {t('startMapping.start')}
          </Button>
        </>
      ) : (
        <>
          <span style={{ flex: 1, color: 'var(--ink-2)' }}>{t('unbound')}</span>
          <Button onClick={() => navigate('library')}>{t('bind')}</Button>
        </>
      )}
    </section>
  );
}
