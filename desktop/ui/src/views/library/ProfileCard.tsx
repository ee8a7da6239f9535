// One profile in the library: its cover, name and version, channels and age; a click makes it the active
// profile, "Edit" opens it in the editor, and "⋯" holds rename, duplicate and delete.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import logoWhite from '../../assets/logo-white.png';
import { Button } from '../../components/Button';
import type { ProfileSummary } from '../../providers/profileRules';
import { useRelativeTime } from '../../common/useRelativeTime';
import { BaseMapImage } from '../../components/CachedImage';
import { centredFill } from '../../components/centredFill';
import { ChannelChips } from '../../components/ChannelChip';
import { accentBadgeStyle } from '../parts';
import { useProfileCover } from '../profileCover';

export type CardAction = 'rename' | 'duplicate' | 'delete';

interface ProfileCardProps {
  profile: ProfileSummary;
  current: boolean;
  onActivate: () => void;
  onEdit: () => void;
  onAction: (action: CardAction) => void;
}

function Cover({ profile }: { profile: ProfileSummary }) {
  const cover = useProfileCover(profile.id);
  if (cover) return <BaseMapImage baseMapId={cover} alt="" style={{ position: 'absolute', inset: 0 }} />;
  return (
    <div style={{ ...centredFill, background: 'var(--surface-2)' }}>
      <img src={logoWhite} alt="" style={{ width: 48, opacity: 0.48, filter: 'grayscale(1) brightness(0.7)' }} />
    </div>
  );
}

function CardMenu({ onAction, onClose }: { onAction: (action: CardAction) => void; onClose: () => void }) {
  const { t } = useTranslation('library');
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [onClose]);
  const item = (action: CardAction | 'export', colour = 'var(--ink-0)') => (
    <button
      key={action}
      type="button"
      role="menuitem"
      disabled={action === 'export'}
      onClick={(event) => {
        event.stopPropagation();
        onClose();
        if (action !== 'export') onAction(action);
      }}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '6px 12px',
        font: 'inherit',
        background: 'transparent',
        border: 'none',
        color: colour,
        opacity: action === 'export' ? 0.4 : 1,
        cursor: action === 'export' ? 'not-allowed' : 'pointer',
      }}
    >
      {t(`menu.${action}`)}
    </button>
  );
  return (
    <div
      ref={box}
      role="menu"
      onClick={(event) => event.stopPropagation()}
      style={{
        position: 'absolute',
        right: 8,
        top: 'calc(100% - 6px)',
        zIndex: 20,
        minWidth: 140,
        padding: '4px 0',
        background: 'var(--surface-2)',
        border: '1px solid var(--line)',
        borderRadius: 'var(--radius-control)',
        boxShadow: '0 8px 24px rgba(0,0,0,0.45)',
      }}
    >
      {item('rename')}
      {item('duplicate')}
      {item('export')}
      {item('delete', 'var(--err)')}
    </div>
  );
}

export function ProfileCard({ profile, current, onActivate, onEdit, onAction }: ProfileCardProps) {
  const { t } = useTranslation('library');
  const timeAgo = useRelativeTime();
  const [menuOpen, setMenuOpen] = useState(false);
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    onActivate();
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="profile-card"
      data-profile-id={profile.id}
      data-current={current || undefined}
      onClick={onActivate}
      onKeyDown={onKey}
      style={{
        position: 'relative',
        background: 'var(--surface-1)',
        border: `1px solid ${current ? 'var(--accent)' : 'var(--line)'}`,
        borderRadius: 'var(--radius-card)',
        cursor: 'pointer',
      }}
    >
      <div
        style={{
          position: 'relative',
          height: 140,
          overflow: 'hidden',
          borderRadius: 'var(--radius-card) var(--radius-card) 0 0',
        }}
      >
        <Cover profile={profile} />
        <div
          style={{ position: 'absolute', inset: 0, background: 'linear-gradient(rgba(0,0,0,0.4), rgba(0,0,0,0.72))' }}
        />
        <div
          style={{
            position: 'absolute',
            left: 12,
            right: 12,
            bottom: 10,
            display: 'flex',
            alignItems: 'baseline',
            gap: 8,
          }}
        >
          <strong
            data-testid="profile-name"
            style={{ color: '#fff', fontSize: 15, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {profile.name}
          </strong>
          <span style={{ fontFamily: 'var(--mono)', fontSize: 11, color: 'rgba(255,255,255,0.7)' }}>
            {t('version', { version: profile.currentVersion ?? 1 })}
          </span>
        </div>
        {current && (
          <span style={{ position: 'absolute', left: 12, top: 10, ...accentBadgeStyle }}>{t('current')}</span>
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 10px' }}>
        <ChannelChips channels={profile.channels} />
        <span style={{ flex: 1, fontSize: 11, color: 'var(--ink-2)' }}>{timeAgo(profile.updatedAt)}</span>
        <Button
          onClick={(event) => {
            event.stopPropagation();
            onEdit();
          }}
        >
          {t('edit')}
        </Button>
        <button
          type="button"
          className="tovix-icon-button"
          title={t('more')}
          aria-haspopup="menu"
          // The menu's own outside-press would close it just before this toggle opens it again.
          onMouseDown={(event) => event.stopPropagation()}
          onClick={(event) => {
            event.stopPropagation();
            setMenuOpen((open) => !open);
          }}
        >
          ⋯
        </button>
      </div>
      {menuOpen && <CardMenu onAction={onAction} onClose={() => setMenuOpen(false)} />}
    </div>
  );
}
