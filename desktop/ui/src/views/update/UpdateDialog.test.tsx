// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const update = vi.hoisted(() => ({ value: null as unknown }));
vi.mock('../../providers/UpdateProvider', () => ({ useUpdate: () => update.value }));
vi.mock('../../bridge', () => ({
  invoke: vi.fn(() => new Promise(() => {})),
  listen: vi.fn(async () => () => {}),
  openUrl: vi.fn(),
  currentWindow: { close: vi.fn() },
}));

import { createI18n } from '../../boot/i18n';
import { Modal } from '../../components/Modal';
import { listen } from '../../bridge';
import { UpdateDialog } from './UpdateDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const offer = (force: boolean, size: number) => ({
  versionName: '9.9.9',
  url: 'https://tovix.example/setup.exe',
  size,
  md5: 'abc',
  contentType: 1,
  notices: 'Notes',
  force,
});

describe('update dialog dismissal', () => {
  let root: Root;
  let host: HTMLElement;
  const closeDialog = vi.fn();
  const closeOther = vi.fn();

  beforeEach(() => {
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.clearAllMocks();
  });

  const show = (force: boolean, size = 10, dialogOpen = true) => {
    update.value = { pendingUpdate: offer(force, size), dialogOpen, snooze: vi.fn(), closeDialog };
    act(() =>
      root.render(
        <I18nextProvider i18n={createI18n()}>
          <Modal open title="other" onClose={closeOther}>
            other dialog
          </Modal>
          <UpdateDialog />
        </I18nextProvider>,
      ),
    );
  };
  const backdrop = () => host.querySelector('[data-testid="update-dialog"]') as HTMLElement;
  const press = (target: EventTarget) =>
    act(() => {
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
  const escape = () =>
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

  it.each<[boolean, number, number, number]>([
    // force, closes on the backdrop, closes on Escape, other dialogs closed by Escape: none, the update dialog
    // being the topmost one whether it can be declined or not
    [false, 1, 0, 0],
    [true, 0, 0, 0],
  ])('forced %s: backdrop %i, Escape %i, the other dialog %i', (force, byBackdrop, byEscape, other) => {
    show(force);
    press(backdrop());
    expect(closeDialog).toHaveBeenCalledTimes(byBackdrop);
    closeDialog.mockClear();
    escape();
    expect(closeDialog).toHaveBeenCalledTimes(byEscape);
    expect(closeOther).toHaveBeenCalledTimes(other);
    expect(host.textContent?.includes('Exit')).toBe(force);
    expect(host.textContent?.includes('Remind me in 3 days')).toBe(!force);
  });

  it('once the update dialog has closed, Escape closes the dialog it stood over', () => {
    show(false);
    escape();
    expect(closeOther).not.toHaveBeenCalled();
    show(false, 10, false);
    escape();
    expect(closeOther).toHaveBeenCalledTimes(1);
  });

  it('does not close while downloading, and shows the indeterminate progress without a size', () => {
    show(false, 0);
    const button = [...host.querySelectorAll('button')].find(
      (b) => b.textContent === 'Update now',
    ) as HTMLButtonElement;
    act(() => button.click());
    // Said once: in the line; the one button, disabled, only shows that it is busy.
    expect(host.textContent?.split('Downloading…')).toHaveLength(2);
    expect(host.querySelector<HTMLButtonElement>('button[aria-label="Downloading…"]')?.disabled).toBe(true);
    expect(host.textContent).not.toContain('%');
    expect((host.querySelector('[data-testid="update-progress"]') as HTMLElement).style.opacity).toBe('0.4');
    press(backdrop());
    expect(closeDialog).not.toHaveBeenCalled();
  });

  it.each([
    ['en', 'The download is done, but the installer could not be started: this computer has no way set up to run it.'],
    ['zh-Hans', '下载已完成，但无法启动安装程序：这台电脑没有可以运行它的方式。'],
  ])('a verified download whose installer did not start says so in %s, in words', async (language, text) => {
    const events: Array<(payload: unknown) => void> = [];
    vi.mocked(listen).mockImplementation(async (_event: string, handler: (payload: unknown) => void) => {
      events.push(handler);
      return () => {};
    });
    const i18n = createI18n();
    await i18n.changeLanguage(language);
    update.value = { pendingUpdate: offer(false, 10), dialogOpen: true, snooze: vi.fn(), closeDialog };
    await act(async () =>
      root.render(
        <I18nextProvider i18n={i18n}>
          <UpdateDialog />
        </I18nextProvider>,
      ),
    );
    await act(async () => ([...host.querySelectorAll('button')].at(-1) as HTMLButtonElement).click());
    await act(async () => events.forEach((handler) => handler({ kind: 'done' })));
    const verifying = i18n.t('update:verifying');
    expect([
      host.textContent?.split(verifying).length,
      host.querySelector<HTMLButtonElement>(`button[aria-label="${verifying}"]`)?.disabled,
    ]).toEqual([2, true]);
    await act(async () => events.forEach((handler) => handler({ kind: 'error', code: 'launch_failed' })));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(text);
  });
});
