// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const windowClose = vi.hoisted(() => vi.fn(async () => {}));
// The program's events as the page listens to them.
const programEvents = vi.hoisted(() => new Map<string, (payload: unknown) => void>());
const invoked = vi.hoisted(() => vi.fn(async (_cmd: string) => null));
vi.mock('../bridge', () => ({
  currentWindow: { close: windowClose },
  invoke: invoked,
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    programEvents.set(event, handler);
    return () => programEvents.delete(event);
  }),
}));

import { act } from 'react';
import { requestWindowClose } from '../common/closeGuard';
import { holdUnsavedEdits } from '../common/unsavedEdits';
import { createRoot, type Root } from 'react-dom/client';
import { createI18n } from '../boot/i18n';
import { rootOnNewHost, unmountRoots } from '../testing/host';
import { NavigationProvider, useNavigation, type NavigationValue } from './NavigationProvider';

createI18n();

let root: Root | null = null;
afterEach(() => {
  unmountRoots();
  document.body.innerHTML = '';
});

// Renders the provider; the returned function gives its latest value.
function mount(): () => NavigationValue {
  let latest: NavigationValue | null = null;
  function Probe() {
    latest = useNavigation();
    return null;
  }
  root = rootOnNewHost();
  act(() =>
    root!.render(
      <NavigationProvider>
        <Probe />
      </NavigationProvider>,
    ),
  );
  return () => latest!;
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
const click = (text: string) => act(() => button(text)!.click());

describe('navigation provider', () => {
  it('an editor with unsaved edits asks before leaving; "Keep editing" stays, "Discard" leaves', () => {
    const nav = mount();
    act(() => nav().openEditor('p1', 'home'));
    act(() => nav().registerLeaveGuard(() => 'unsaved'));

    act(() => nav().navigate('usb'));
    expect(nav().view).toBe('editor');
    expect(document.body.textContent).toContain('Discard unsaved changes?');
    click('Keep editing');
    expect(button('Discard')).toBeUndefined();
    expect(nav()).toMatchObject({ view: 'editor', editingProfileId: 'p1' });

    act(() => nav().closeEditor());
    click('Discard');
    expect(nav()).toMatchObject({ view: 'home', editingProfileId: null });

    // The guard went with the view that set it: moving on asks nothing.
    act(() => nav().navigate('library'));
    expect(nav().view).toBe('library');
    expect(button('Discard')).toBeUndefined();
  });

  it('a guard that answers false lets every move through', () => {
    const nav = mount();
    act(() => nav().openEditor('p1', 'library', { run: true }));
    act(() => nav().registerLeaveGuard(() => null));
    expect(nav().autoStartRun).toBe(true);
    act(() => nav().openTemplateLibrary());
    expect(nav()).toMatchObject({ view: 'library', libraryIntent: 'templates', autoStartRun: false });
    act(() => nav().clearLibraryIntent());
    expect(nav().libraryIntent).toBeNull();
  });

  it("closing the window with unsaved edits asks in the navigation's words, and closes only on Discard", () => {
    const nav = mount();
    act(() => nav().openEditor('p1', 'library'));
    let reason: 'unsaved' | 'saving' | null = null;
    act(() => nav().registerLeaveGuard(() => reason));
    act(() => requestWindowClose());
    expect(windowClose).toHaveBeenCalledTimes(1);

    reason = 'unsaved';
    windowClose.mockClear();
    act(() => requestWindowClose());
    expect(document.body.textContent).toContain('Discard unsaved changes?');
    expect(document.body.textContent).toContain('You have unsaved edits to this profile. Leaving will discard them.');
    click('Keep editing');
    expect(windowClose).not.toHaveBeenCalled();
    expect(nav().view).toBe('editor');

    // The window manager's close meets the browser's own question while the edits are unsaved.
    const unload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(true);

    reason = 'saving';
    act(() => requestWindowClose());
    expect(document.body.textContent).toContain('Still saving');
    click('Leave');
    expect(windowClose).toHaveBeenCalledTimes(1);
    // A close the user confirmed is not asked about again as the page unloads.
    const confirmed = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(confirmed);
    expect(confirmed.defaultPrevented).toBe(false);
  });

  it("asks in the navigation's words when the window manager's close was held back, and closes at once without edits", async () => {
    const nav = mount();
    await act(async () => {});
    const closeRequested = () => act(() => programEvents.get('tovix://window-close-requested')?.(null));
    expect(programEvents.has('tovix://window-close-requested')).toBe(true);
    windowClose.mockClear();
    closeRequested();
    expect(windowClose).toHaveBeenCalledTimes(1);

    act(() => nav().openEditor('p1', 'library'));
    act(() => nav().registerLeaveGuard(() => 'unsaved'));
    windowClose.mockClear();
    closeRequested();
    expect(document.body.textContent).toContain('Discard unsaved changes?');
    expect(document.body.textContent).toContain('You have unsaved edits to this profile. Leaving will discard them.');
    expect(windowClose).not.toHaveBeenCalled();
    click('Keep editing');
    expect(windowClose).not.toHaveBeenCalled();
    closeRequested();
    click('Discard');
    expect(windowClose).toHaveBeenCalledTimes(1);
    // The page's own close is not held back again by the browser.
    const unload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(false);
    await act(async () => root?.unmount());
    root = null;
    expect(programEvents.has('tovix://window-close-requested')).toBe(false);
  });

  it('at the session end keeps the unsaved edits, then closes without a question from the page or the browser', async () => {
    const nav = mount();
    await act(async () => {});
    act(() => nav().openEditor('p1', 'library'));
    act(() => nav().registerLeaveGuard(() => 'unsaved'));
    let kept: () => void = () => {};
    const flush = vi.fn(() => new Promise<void>((resolve) => (kept = resolve)));
    holdUnsavedEdits({ flush, discard: async () => {} });
    windowClose.mockClear();
    act(() => programEvents.get('tovix://session-ending')?.(null));
    expect(flush).toHaveBeenCalledTimes(1);
    // Closed only once the edits are kept.
    expect(windowClose).not.toHaveBeenCalled();
    await act(async () => kept());
    expect(windowClose).toHaveBeenCalledTimes(1);
    expect(document.body.textContent).not.toContain('Discard unsaved changes?');
    const unload = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(false);
    holdUnsavedEdits(null);
  });

  it('an upload under way asks before leaving, and says a closed window stops it', () => {
    const nav = mount();
    act(() => nav().openEditor('p1', 'library'));
    act(() => nav().registerLeaveGuard(() => 'uploading'));
    act(() => nav().navigate('home'));
    expect(document.body.textContent).toContain('Upload in progress');
    expect(document.querySelector('[data-testid=leave-confirm-body]')?.textContent).toBe(
      'A base map is still uploading for this profile. If you leave now, it is added to its scene when the upload ends.',
    );
    click('Keep editing');
    expect(nav().view).toBe('editor');
    windowClose.mockClear();
    act(() => requestWindowClose());
    expect(document.querySelector('[data-testid=leave-confirm-body]')?.textContent).toBe(
      'A base map is still uploading for this profile. Closing the window stops the upload.',
    );
    click('Leave');
    expect(windowClose).toHaveBeenCalledTimes(1);
  });

  it('throws outside its provider', () => {
    function Lost() {
      useNavigation();
      return null;
    }
    const host = document.createElement('div');
    const lost = createRoot(host);
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      expect(() => act(() => lost.render(<Lost />))).toThrow('useNavigation must be used within a NavigationProvider');
    } finally {
      console.error = original;
    }
  });
});
