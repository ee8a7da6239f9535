// The entry of every window's page. Texts and language come first, then the user's appearance, then the window
// is shown before anything renders: a window stays hidden only when this script never runs.

import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import './styles/tokens.css';
import { createI18n } from './boot/i18n';
import { bootMark } from './boot/trace';
import { installContextMenuBlocker } from './boot/contextMenu';
import { installLinkOpener } from './bridge/opener';
import { installProbeShortcutFor } from './boot/probeShortcut';
import { currentWindow, windowLabel } from './bridge';
import { applyStoredAccent, applyStoredFontScale } from './shell/appearance';
import { pageForLabel, pageKind } from './pages/pageForLabel';

const i18n = createI18n();

bootMark('main:module');
applyStoredAccent();
applyStoredFontScale();
installContextMenuBlocker();
installLinkOpener();
const label = windowLabel();
// The favicon is the window's icon in the shell's browser windows.
void currentWindow.show().catch(() => {});
bootMark('main:render');
installProbeShortcutFor(pageKind(label));

const root = document.getElementById('root');
if (root) createRoot(root).render(<I18nextProvider i18n={i18n}>{pageForLabel(label)}</I18nextProvider>);
