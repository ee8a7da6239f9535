// The three profiles at the head of the library, each with its cover, channels and age.

import type { KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import logoWhite from '../../assets/logo-white.png';
import { Button, Caption, Skeleton } from '../../components/Button';
import { BaseMapImage } from '../../components/CachedImage';
import { useProfiles, type ProfileSummary } from '../../providers/ProfilesProvider';
import { useNavigation } from '../../providers/NavigationProvider';
import { useRelativeTime } from '../../common/useRelativeTime';
import { ChannelChip } from '../../components/ChannelChip';
import { useProfileCover } from '../profileCover';
import { card, cardGrid, linkButton, sectionTitle } from './styles';

export const activateKeys = (event: KeyboardEvent, run: () => void) => {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  run();
};

export function CoverLogo() {
  return (
    <img
      src={logoWhite}
      alt=""
      draggable={false}
      style={{
        position: 'absolute',
        left: '50%',
        top: '50%',
        width: 40,
        transform: 'translate(-50%, -50%)',
        opacity: 0.18,
      }}
    />
  );
}

function ProfileCard({ profile, active }: { profile: ProfileSummary; active: boolean }) {
  const { t } = useTranslation('home');
  const timeAgo = useRelativeTime();
  const { setActiveProfileId } = useProfiles();
  const { openEditor } = useNavigation();
  const cover = useProfileCover(profile.id);
  const choose = () => setActiveProfileId(profile.id);
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="recent-profile"
      onClick={choose}
      onKeyDown={(event) => activateKeys(event, choose)}
      style={{ ...card, overflow: 'hidden', cursor: 'pointer', borderColor: active ? 'var(--accent)' : 'var(--line)' }}
    >
      <div style={{ position: 'relative', height: 96, background: 'var(--canvas-bg)' }}>
        {cover ? <BaseMapImage baseMapId={cover} style={{ position: 'absolute', inset: 0 }} /> : <CoverLogo />}
        <div
          style={{
            position: 'absolute',
            inset: 0,
            background: 'linear-gradient(to bottom, rgba(0,0,0,0.3), rgba(0,0,0,0.65))',
          }}
        />
        {active && (
          <Caption style={{ position: 'absolute', top: 8, left: 10, color: 'var(--accent)' }}>{t('current')}</Caption>
        )}
      </div>
      <div style={{ padding: '10px 12px', display: 'flex', flexDirection: 'column', gap: 8 }}>
        <strong style={{ color: 'var(--ink-0)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {profile.name}
        </strong>
        <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
          {(profile.channels ?? []).map((id) => (
            <ChannelChip key={id} id={id} />
          ))}
          <span style={{ marginLeft: 'auto', fontSize: 11.5, color: 'var(--ink-3)' }}>
            {timeAgo(profile.updatedAt)}
          </span>
        </div>
        <Button
          onClick={(event) => {
            event.stopPropagation();
            choose();
            openEditor(profile.id, 'home');
          }}
        >
          {t('openEdit')}
        </Button>
      </div>
    </div>
  );
}

export function RecentProfiles() {
  const { t } = useTranslation('home');
  const { status, profiles, activeProfileId, reload } = useProfiles();
  const { navigate, openNewProfile } = useNavigation();
  return (
    <section data-testid="recent-profiles" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between' }}>
        <h2 style={sectionTitle}>{t('recent')}</h2>
        <button type="button" style={linkButton} onClick={() => navigate('library')}>
          {t('viewAll')}
        </button>
      </div>
      {status === 'error' && (
        <div
          role="alert"
          data-testid="recent-load-error"
          style={{
            ...card,
            padding: 18,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            color: 'var(--err)',
          }}
        >
          <span>{t('loadError')}</span>
          <Button onClick={() => void reload()}>{t('retry')}</Button>
        </div>
      )}
      {status === 'loading' ? (
        <div style={cardGrid}>
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} height={176} />
          ))}
        </div>
      ) : profiles.length === 0 ? (
        status === 'error' ? null : (
          <div style={{ ...card, padding: 18, display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
            <span style={{ color: 'var(--ink-2)' }}>{t('noProfiles')}</span>
            <Button variant="primary" onClick={openNewProfile}>
              {t('newProfile')}
            </Button>
          </div>
        )
      ) : (
        <div style={cardGrid}>
          {profiles.slice(0, 3).map((profile) => (
            <ProfileCard key={profile.id} profile={profile} active={profile.id === activeProfileId} />
          ))}
        </div>
      )}
    </section>
  );
}
