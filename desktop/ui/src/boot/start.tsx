// The boot of every window's page, once the page's settings are in local storage (../main.tsx): texts and language
// come first (those of the first view; the others come with the chunks that need them), then the user's appearance,
// then the window is shown before anything renders: a window stays hidden only when this script never runs.

import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import '../styles/tokens.css';
import { createPageI18n, loadTexts } from './i18n';
import { chunksWaitFor } from './chunks';
import { bootMark } from './trace';
import { installContextMenuBlocker } from './contextMenu';
import { installLinkOpener } from '../bridge/opener';
import { installProbeShortcutFor } from './probeShortcut';
import { showOfflineNotice } from './offline';
import { currentWindow, onShellGone, windowLabel } from '../bridge';
import { applyStoredAccent, applyStoredFontScale } from '../common/appearance';
import { pageForLabel, pageKind } from '../windows/pageForLabel';
import { logFailure } from '../common/failures';

export function boot(): void {
  const i18n = createPageI18n();
  chunksWaitFor(() => loadTexts(i18n));

  applyStoredAccent();
  applyStoredFontScale();
  installContextMenuBlocker();
  installLinkOpener();
  onShellGone(() => showOfflineNotice(i18n.t));
  const label = windowLabel();
  // The favicon is the window's icon in the shell's browser windows.
  void currentWindow.show().catch(logFailure('[window] showing the window'));
  bootMark('main:render');
  installProbeShortcutFor(pageKind(label));

  const root = document.getElementById('root');
  // The splash covers the window until a page has mounted, so a page still waiting for its chunk shows nothing else.
  if (root)
    createRoot(root).render(
      <I18nextProvider i18n={i18n}>
        <Suspense fallback={null}>{pageForLabel(label)}</Suspense>
      </I18nextProvider>,
    );
}
