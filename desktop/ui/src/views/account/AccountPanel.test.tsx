// @vitest-environment jsdom
// The account panel against a fake native side: a sign-in that merges the guest's data tells the counts in the
// signed-in block that the same sign-in brings up.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import { callsOf, commands, emitNative, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import { AccountPanel } from './AccountPanel';

let root: Root;
const host = document.createElement('div');
document.body.append(host);

const byTestId = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const press = (text: string) =>
  act(async () => [...host.querySelectorAll('button')].find((b) => b.textContent === text)!.click());
const type = (input: HTMLElement | null, text: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input!.dispatchEvent(new Event('input', { bubbles: true }));
  });

const signedIn = (mergeStatus: unknown) => ({
  identityType: 'user',
  subjectId: 's-1',
  user: { id: 'u1', username: 'ana_player', email: 'ana@example.test' },
  mergeStatus,
});

async function signInWith(mergeStatus: unknown) {
  commands.set('auth_login_username', () => signedIn(mergeStatus));
  commands.set('auth_logout', () => ({
    identityType: 'anonymous',
    subjectId: 'anon-2',
    user: null,
    mergeStatus: null,
  }));
  root = await renderWithSession(<AccountPanel />, host);
  await vi.waitFor(() => expect(byTestId('account-form')).not.toBeNull());
  await press('Username');
  await type(byTestId('auth-username'), 'ana_player');
  await type(byTestId('auth-password'), 'secret-pass');
  await act(async () =>
    byTestId('account-form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })),
  );
  await vi.waitFor(() => expect(byTestId('account-signed-in')).not.toBeNull());
}

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
});

describe('AccountPanel', () => {
  it('shows the merged counts in the signed-in block, and forgets them on sign-out', async () => {
    await signInWith({ mergedProfiles: 2, mergedBasemaps: 0 });
    expect(byTestId('auth-merged')?.textContent).toBe(
      'Your guest data was merged into this account: 2 profiles and 0 base maps.',
    );
    await press('Sign out');
    await vi.waitFor(() => expect(byTestId('account-form')).not.toBeNull());
    expect(byTestId('auth-merged')).toBeNull();
  });

  // Two presses in a row (a double click) send one sign-out: a second would reach the cloud after the first had ended
  // the session, and fail where nobody sees it.
  it('sends one sign-out for a double press, and shows a sign-out that fails', async () => {
    await signInWith(null);
    let answer: (session: unknown) => void = () => {};
    commands.set('auth_logout', () => new Promise((resolve) => (answer = resolve)));
    const signOut = () => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Sign out')!;
    await act(async () => {
      signOut().click();
      signOut().click();
    });
    expect(signOut().disabled).toBe(true);
    await act(async () => signOut().click());
    expect(callsOf('auth_logout')).toHaveLength(1);
    await act(async () => answer({ identityType: 'anonymous', subjectId: 'anon-2', user: null, mergeStatus: null }));
    await vi.waitFor(() => expect(byTestId('account-form')).not.toBeNull());
  });

  it('says why a sign-out failed', async () => {
    await signInWith(null);
    commands.set('auth_logout', () => Promise.reject({ code: 'network_error' }));
    await press('Sign out');
    await vi.waitFor(() => expect(host.querySelector('[role=alert]')?.textContent).toBeTruthy());
    expect(byTestId('account-signed-in')).not.toBeNull();
    expect([...host.querySelectorAll('button')].find((b) => b.textContent === 'Sign out')!.disabled).toBe(false);
  });

  it('the show-password toggle is an eye icon, not a symbol of the font', async () => {
    root = await renderWithSession(<AccountPanel />, host);
    await vi.waitFor(() => expect(byTestId('account-form')).not.toBeNull());
    await press('Create account');
    const eye = () =>
      host.querySelector<HTMLButtonElement>('button[title="Show password"], button[title="Hide password"]')!;
    expect([eye().title, eye().textContent, eye().querySelector('svg')?.dataset.icon]).toEqual([
      'Show password',
      '',
      'eye',
    ]);
    await act(async () => eye().click());
    expect([eye().title, eye().textContent, eye().querySelector('svg')?.dataset.icon]).toEqual([
      'Hide password',
      '',
      'eyeOff',
    ]);
  });

  it('says one profile and one base map in the singular', async () => {
    await signInWith({ mergedProfiles: 1, mergedBasemaps: 1 });
    expect(byTestId('auth-merged')?.textContent).toBe(
      'Your guest data was merged into this account: 1 profile and 1 base map.',
    );
  });

  // A sign-in the credential store did not keep lasts only this run: the person is told so and why, in words that
  // say what to do, until the native side says it is stored after all.
  it('tells a sign-in the store did not keep, and forgets that once it is stored', async () => {
    await signInWith(null);
    await act(async () =>
      emitNative('tovix://session', { type: 'credentialsNotKept', code: 'credential_file_unwritable' }),
    );
    expect(byTestId('account-not-kept')?.textContent).toBe(
      "Your sign-in is kept only until Tovix closes: Tovix can't write its sign-in file: the disk may be full or " +
        'the folder read-only. Free some space or make the folder writable (the log names it), then try again.',
    );
    await act(async () => emitNative('tovix://session', { type: 'credentialsKept' }));
    expect(byTestId('account-not-kept')).toBeNull();
    expect(byTestId('account-signed-in')).not.toBeNull();
  });

  it('says nothing of a merge that moved nothing', async () => {
    await signInWith({ mergedProfiles: 0, mergedBasemaps: 0 });
    expect(byTestId('auth-merged')).toBeNull();
  });
});
