// The main window: title bar, navigation, the current view and the settings dialog, inside every provider.

import { Suspense, useEffect, useLayoutEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { bootMark } from '../boot/trace';
import { removeSplash } from '../boot/splash';
import { isChunk, lazyChunk, preloadChunksWhenIdle, type Preloadable } from '../boot/chunks';
import { TitleBar } from '../components/TitleBar';
import { NavBar } from '../components/NavBar';
import { PlaceholderView } from '../views/PlaceholderView';
import { registeredViews } from '../views/registry';
import { PlatformProvider } from '../providers/PlatformProvider';
import { SessionProvider, useSession } from '../providers/SessionProvider';
import { UpdateProvider, useUpdate } from '../providers/UpdateProvider';
import { MainStates } from '../providers/MainStates';
import { useNavigation } from '../providers/NavigationProvider';
import { errorText } from '../common/errorText';
import { hidSerialPorts } from '../api/commands';
import { usePhoneCheck } from '../frame/usePhoneCheck';
import { useAutoOutputMethod } from '../frame/useAutoOutputMethod';
import { runRequestOf, testHooksOn } from '../editorLink/runRequest';
import { KeptEditsOffer } from '../frame/KeptEditsOffer';

// Shown only when asked for, so they come after the first view.
const SettingsDialog = lazyChunk('SettingsDialog', () =>
  import('../views/settings/SettingsDialog').then((m) => m.SettingsDialog),
);
const UpdateDialog = lazyChunk('UpdateDialog', () =>
  import('../views/update/UpdateDialog').then((m) => m.UpdateDialog),
);
const laterChunks: Preloadable[] = [UpdateDialog, SettingsDialog, ...Object.values(registeredViews).filter(isChunk)];

// A session that could not be established is said once, above every view.
function SessionError() {
  const { i18n } = useTranslation();
  const { status, error } = useSession();
  if (status !== 'error') return null;
  return (
    <div
      role="alert"
      data-testid="session-error"
      style={{
        padding: '6px 24px',
        background: 'var(--surface-1)',
        borderBottom: '1px solid var(--line)',
        color: 'var(--err)',
      }}
    >
      {errorText(i18n, error)}
    </div>
  );
}

// Mounted only while it shows: its chunk (and the texts a chunk waits for) would otherwise be fetched and compiled in
// the middle of the page's first render. Closed, it holds nothing that must outlive it.
function UpdateDialogWhenOpen() {
  const { dialogOpen, pendingUpdate } = useUpdate();
  if (!dialogOpen || pendingUpdate === null) return null;
  return (
    <Suspense fallback={null}>
      <UpdateDialog />
    </Suspense>
  );
}

function CurrentView() {
  const { view } = useNavigation();
  const Registered = registeredViews[view];
  const placeholder = <PlaceholderView view={view === 'editor' ? 'library' : view} />;
  if (!Registered) return placeholder;
  // A view whose chunk is still on its way shows its frame meanwhile (navigation keeps the view before it, see
  // NavigationProvider, so this shows only where there was none).
  return (
    <Suspense fallback={placeholder}>
      <Registered />
    </Suspense>
  );
}

function MainFrame() {
  const { view, openEditor } = useNavigation();
  usePhoneCheck(view !== 'usb');
  useAutoOutputMethod(hidSerialPorts);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // As the first frame is committed, not a task later: the splash starts to fade with the frame it uncovers.
  useLayoutEffect(() => {
    bootMark('app:mounted');
    removeSplash();
  }, []);
  useEffect(() => preloadChunksWhenIdle(laterChunks), []);
  // An address that asks for a run (run=<profile id>) runs that profile, where a test switched that on.
  useEffect(() => {
    let last: string | null = null;
    const follow = () => {
      const profileId = runRequestOf(window.location.search, window.location.hash, testHooksOn(window));
      if (profileId && profileId !== last) openEditor(profileId, 'library', { run: true });
      last = profileId;
    };
    follow();
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, [openEditor]);
  return (
    // Under the interface zoom a vh is zoomed too: the frame divides by the zoom so it ends where the window does.
    <div
      style={{
        height: 'calc(100vh / var(--page-zoom, 1))',
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--bg)',
      }}
    >
      <TitleBar onOpenSettings={() => setSettingsOpen(true)} />
      <NavBar />
      <SessionError />
      <main style={{ flex: 1, overflow: 'auto' }}>
        <CurrentView />
      </main>
      <Suspense fallback={null}>
        {settingsOpen && <SettingsDialog open onClose={() => setSettingsOpen(false)} />}
      </Suspense>
      <UpdateDialogWhenOpen />
      <KeptEditsOffer />
    </div>
  );
}

export function MainPage() {
  return (
    <PlatformProvider>
      <SessionProvider>
        <UpdateProvider>
          <MainStates>
            <MainFrame />
          </MainStates>
        </UpdateProvider>
      </SessionProvider>
    </PlatformProvider>
  );
}
