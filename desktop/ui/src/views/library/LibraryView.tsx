// The profile library: search, the profile cards with rename, duplicate and delete, and the ways to a new profile
// (the create wizard and the template library).

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import { fieldStyle } from '../../components/fieldStyle';
import { useNavigation } from '../../providers/NavigationProvider';
import { useProfiles } from '../../providers/ProfilesProvider';
import { matchesSearch, type ProfileSummary } from '../../providers/profileRules';
import { errorText } from '../../common/errorText';
import { CreateWizard } from './CreateWizard';
import { ProfileCard, type CardAction } from './ProfileCard';
import { TemplateLibrary } from './TemplateLibrary';

// An open dialog, numbered so that its action's end closes that opening only.
type Pending = { action: 'rename' | 'delete'; profile: ProfileSummary; opening: number } | null;

interface DialogProps {
  profile: ProfileSummary;
  busy: boolean;
  onClose: () => void;
}

function RenameDialog({ profile, busy, onSave, onClose }: DialogProps & { onSave: (name: string) => void }) {
  const { t } = useTranslation('library');
  const [name, setName] = useState(profile.name);
  return (
    <Modal open title={t('renameTitle')} onClose={onClose} width={420}>
      <input
        data-testid="rename-field"
        autoFocus
        value={name}
        onChange={(event) => setName(event.target.value)}
        style={{ ...fieldStyle, width: '100%' }}
      />
      <DialogButtons style={{ marginTop: 14 }}>
        <Button onClick={onClose}>{t('cancel')}</Button>
        <Button variant="primary" disabled={busy || name.trim() === ''} onClick={() => onSave(name.trim())}>
          {t('save')}
        </Button>
      </DialogButtons>
    </Modal>
  );
}

function DeleteDialog({ profile, busy, onDelete, onClose }: DialogProps & { onDelete: () => void }) {
  const { t } = useTranslation('library');
  return (
    <Modal open title={t('deleteTitle')} onClose={onClose} width={420}>
      <p style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>{t('deleteBody', { name: profile.name })}</p>
      <DialogButtons>
        <Button onClick={onClose}>{t('cancel')}</Button>
        <Button variant="danger" disabled={busy} onClick={onDelete}>
          {t('menu.delete')}
        </Button>
      </DialogButtons>
    </Modal>
  );
}

export function LibraryView() {
  const { t, i18n } = useTranslation('library');
  const { status, profiles, activeProfileId, setActiveProfileId, rename, duplicate, remove, reload } = useProfiles();
  const { libraryIntent, clearLibraryIntent, openEditor } = useNavigation();
  const [search, setSearch] = useState('');
  const [wizardOpen, setWizardOpen] = useState(false);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [pending, setPending] = useState<Pending>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (libraryIntent === 'new') setWizardOpen(true);
    if (libraryIntent === 'templates') setTemplatesOpen(true);
    if (libraryIntent !== null) clearLibraryIntent();
  }, [libraryIntent, clearLibraryIntent]);

  // Every card action: the error line is cleared, the action runs, a failure is said under the header. An action
  // runs once at a time (a second click while it runs does nothing) and holds back only its own dialog: another
  // card's action neither disables nor closes it.
  const running = useRef(new Set<string>());
  const [runningKeys, setRunningKeys] = useState<ReadonlySet<string>>(new Set());
  const openings = useRef(0);
  const guarded = async (key: string, action: () => Promise<unknown>, opening?: number) => {
    if (running.current.has(key)) return;
    running.current.add(key);
    setRunningKeys(new Set(running.current));
    setError(null);
    try {
      await action();
    } catch (err) {
      setError(errorText(i18n, err));
    } finally {
      running.current.delete(key);
      setRunningKeys(new Set(running.current));
      if (opening !== undefined) setPending((open) => (open?.opening === opening ? null : open));
    }
  };
  const dialogKey = (opening: number) => `dialog:${opening}`;

  const onAction = (profile: ProfileSummary, action: CardAction) => {
    if (action === 'duplicate') void guarded(`duplicate:${profile.id}`, () => duplicate(profile.id));
    else setPending({ action, profile, opening: ++openings.current });
  };

  const edit = (id: string) => {
    setActiveProfileId(id);
    openEditor(id, 'library');
  };

  const shown = profiles.filter((profile) => matchesSearch(profile, search));
  return (
    <section data-testid="view-library" style={{ padding: '24px 28px' }}>
      <header style={{ display: 'flex', alignItems: 'flex-end', gap: 10, marginBottom: 16 }}>
        <div style={{ flex: 1 }}>
          <div style={{ fontFamily: 'var(--mono)', fontSize: 10.5, letterSpacing: '0.12em', color: 'var(--ink-3)' }}>
            {t('eyebrow')}
          </div>
          <h1
            data-testid="library-count"
            style={{ margin: '6px 0 0', fontSize: 22, fontWeight: 600, color: 'var(--ink-0)' }}
          >
            {t('count', { n: profiles.length, count: profiles.length })}
          </h1>
        </div>
        <input
          data-testid="library-search"
          value={search}
          placeholder={t('search')}
          onChange={(event) => setSearch(event.target.value)}
          style={{ ...fieldStyle, width: 220 }}
        />
        <Button onClick={() => setTemplatesOpen(true)}>{t('templates.button')}</Button>
        <Button variant="primary" onClick={() => setWizardOpen(true)}>
          {t('new')}
        </Button>
      </header>
      {error && (
        <p role="alert" data-testid="library-error" style={{ margin: '0 0 12px', color: 'var(--err)' }}>
          {error}
        </p>
      )}
      {status === 'error' && (
        <div
          role="alert"
          data-testid="library-load-error"
          style={{ display: 'flex', alignItems: 'center', gap: 12, margin: '0 0 12px', color: 'var(--err)' }}
        >
          <span>{t('loadError')}</span>
          <Button onClick={() => void reload()}>{t('retry')}</Button>
        </div>
      )}
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(280px, 1fr))', gap: 14 }}>
        {status === 'loading'
          ? Array.from({ length: 6 }, (_, i) => (
              <div
                key={i}
                className="tovix-skeleton"
                style={{ height: 186, borderRadius: 'var(--radius-card)', border: '1px solid var(--line)' }}
              />
            ))
          : shown.map((profile) => (
              <ProfileCard
                key={profile.id}
                profile={profile}
                current={profile.id === activeProfileId}
                onActivate={() => setActiveProfileId(profile.id)}
                onEdit={() => edit(profile.id)}
                onAction={(action) => onAction(profile, action)}
              />
            ))}
        {status !== 'loading' && (
          <button
            type="button"
            data-testid="library-new-card"
            onClick={() => setWizardOpen(true)}
            style={{
              minHeight: 186,
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 4,
              font: 'inherit',
              background: 'transparent',
              color: 'var(--ink-1)',
              border: '1px dashed var(--line)',
              borderRadius: 'var(--radius-card)',
              cursor: 'pointer',
            }}
          >
            <span style={{ fontSize: 22, color: 'var(--accent)' }}>＋</span>
            <span>{t('new')}</span>
            <span style={{ fontSize: 11, color: 'var(--ink-3)' }}>{t('wizardHint')}</span>
          </button>
        )}
      </div>
      {pending?.action === 'rename' && (
        <RenameDialog
          key={pending.opening}
          profile={pending.profile}
          busy={runningKeys.has(dialogKey(pending.opening))}
          onClose={() => setPending(null)}
          onSave={(name) =>
            void guarded(dialogKey(pending.opening), () => rename(pending.profile.id, name), pending.opening)
          }
        />
      )}
      {pending?.action === 'delete' && (
        <DeleteDialog
          key={pending.opening}
          profile={pending.profile}
          busy={runningKeys.has(dialogKey(pending.opening))}
          onClose={() => setPending(null)}
          onDelete={() => void guarded(dialogKey(pending.opening), () => remove(pending.profile.id), pending.opening)}
        />
      )}
      <CreateWizard
        open={wizardOpen}
        onClose={() => setWizardOpen(false)}
        onOpenTemplates={() => setTemplatesOpen(true)}
        onCreated={(id) => openEditor(id, 'library')}
      />
      <TemplateLibrary
        open={templatesOpen}
        onClose={() => setTemplatesOpen(false)}
        onImported={(id) => openEditor(id, 'library')}
      />
    </section>
  );
}
