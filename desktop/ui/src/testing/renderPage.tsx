// Renders a component tree as the main page holds it: texts, and a ready anonymous session from the fake bridge.

import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../boot/i18n';
import { SessionProvider } from '../providers/SessionProvider';
import { commands } from './fakeBridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const anonymousSession = {
  identityType: 'anonymous',
  subjectId: 'anon-1',
  user: null,
  expiresAt: null,
  mergeStatus: null,
};

export async function renderWithSession(
  tree: ReactNode,
  host = document.createElement('div'),
  i18n = createI18n(),
): Promise<Root> {
  commands.set('session_bootstrap', () => ({}));
  commands.set('session_ensure', () => anonymousSession);
  const root = createRoot(host);
  await act(async () =>
    root.render(
      <I18nextProvider i18n={i18n}>
        <SessionProvider>{tree}</SessionProvider>
      </I18nextProvider>,
    ),
  );
  return root;
}
