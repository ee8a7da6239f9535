// Which view of the main page is shown, and the guard that keeps unsaved edits from being left by accident.

import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import { Button } from '../components/Button';

export const tabViews = ['home', 'usb', 'library', 'inbox', 'app', 'diagnostics'] as const;
export type View = (typeof tabViews)[number] | 'editor';
type LibraryIntent = 'new' | 'templates' | null;
interface Target {
  view: View;
  profileId: string | null;
}

export interface NavigationValue {
  view: View;
  editingProfileId: string | null;
  editorOrigin: View;
  autoStartRun: boolean;
  libraryIntent: LibraryIntent;
  navigate: (view: View) => void;
  openEditor: (profileId: string, origin?: View, options?: { run?: boolean }) => void;
  closeEditor: () => void;
  clearAutoStartRun: () => void;
  clearLibraryIntent: () => void;
  openNewProfile: () => void;
  openTemplateLibrary: () => void;
  registerLeaveGuard: (guard: (() => boolean) | null) => void;
}

const NavigationContext = createContext<NavigationValue | null>(null);

export function NavigationProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation('editor');
  const [view, setView] = useState<View>('home');
  const [editingProfileId, setEditingProfileId] = useState<string | null>(null);
  const [editorOrigin, setEditorOrigin] = useState<View>('library');
  const [autoStartRun, setAutoStartRun] = useState(false);
  const [libraryIntent, setLibraryIntent] = useState<LibraryIntent>(null);
  const [pending, setPending] = useState<Target | null>(null);
  const guard = useRef<(() => boolean) | null>(null);
  const current = useRef({ editingProfileId, editorOrigin });
  current.current = { editingProfileId, editorOrigin };

  const apply = useCallback((target: Target) => {
    guard.current = null;
    setView(target.view);
    setEditingProfileId(target.view === 'editor' ? target.profileId : null);
    if (target.view !== 'editor') setAutoStartRun(false);
    if (target.view !== 'library') setLibraryIntent(null);
  }, []);

  const go = useCallback(
    (target: Target) => {
      if (guard.current?.()) setPending(target);
      else apply(target);
    },
    [apply],
  );

  const value = useMemo<NavigationValue>(
    () => ({
      view,
      editingProfileId,
      editorOrigin,
      autoStartRun,
      libraryIntent,
      navigate: (to) => go({ view: to, profileId: to === 'editor' ? current.current.editingProfileId : null }),
      openEditor: (profileId, origin = 'library', options) => {
        setEditorOrigin(origin);
        setAutoStartRun(Boolean(options?.run));
        go({ view: 'editor', profileId });
      },
      closeEditor: () => go({ view: current.current.editorOrigin, profileId: null }),
      clearAutoStartRun: () => setAutoStartRun(false),
      clearLibraryIntent: () => setLibraryIntent(null),
      openNewProfile: () => {
        setLibraryIntent('new');
        go({ view: 'library', profileId: null });
      },
      openTemplateLibrary: () => {
        setLibraryIntent('templates');
        go({ view: 'library', profileId: null });
      },
      registerLeaveGuard: (fn) => {
        guard.current = fn;
      },
    }),
    [view, editingProfileId, editorOrigin, autoStartRun, libraryIntent, go],
  );

  return (
    <NavigationContext.Provider value={value}>
      {children}
      <Modal open={pending !== null} title={t('leaveConfirm.title')} onClose={() => setPending(null)} width={420}>
        <p style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>{t('leaveConfirm.body')}</p>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <Button onClick={() => setPending(null)}>{t('leaveConfirm.stay')}</Button>
          <Button
            variant="danger"
            onClick={() => {
              if (pending) apply(pending);
              setPending(null);
            }}
          >
            {t('leaveConfirm.discard')}
          </Button>
        </div>
      </Modal>
    </NavigationContext.Provider>
  );
}

export function useNavigation(): NavigationValue {
  const value = useContext(NavigationContext);
  if (!value) throw new Error('useNavigation must be used within a NavigationProvider');
  return value;
}
