// @vitest-environment jsdom
// The key reader driven by real DOM key, mouse and wheel events.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../boot/i18n';
import { emptyShortcut, plainShortcut } from '../../profileModel/shortcut';
import { KeyReader, type KeyReaderRequest, type KeyReaderResult } from './KeyReader';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const host = document.createElement('div');
document.body.append(host);

async function open(request: KeyReaderRequest) {
  const confirmed: KeyReaderResult[] = [];
  const onCancel = vi.fn();
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <I18nextProvider i18n={createI18n()}>
        <KeyReader request={request} onCancel={onCancel} onConfirm={(result) => confirmed.push(result)} />
      </I18nextProvider>,
    ),
  );
  return { confirmed, onCancel };
}

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
});

const area = () => host.querySelector<HTMLElement>('[data-testid=reader-capture]')!;
const shown = () => host.querySelector('[data-testid=reader-shortcut]')!.textContent;
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text)!;
const click = (element: HTMLElement) => act(async () => element.click());

// A key event as the browser sends it, at a given time on the page's clock.
async function key(
  type: 'keydown' | 'keyup',
  code: string,
  at = 0,
  init: KeyboardEventInit = {},
  target: EventTarget = document.body,
) {
  const event = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, 'timeStamp', { value: at });
  await act(async () => void target.dispatchEvent(event));
  return event;
}

async function mouse(type: string, init: MouseEventInit | WheelEventInit) {
  const event =
    type === 'wheel'
      ? new WheelEvent(type, { bubbles: true, cancelable: true, ...init })
      : new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
  await act(async () => void area().dispatchEvent(event));
  return event;
}

describe('the key reader reads the keyboard', () => {
  it.each([
    [50, 'W&Sht', true],
    [200, 'Sht+W', false],
  ])('Shift, then W %i ms later, gives %s', async (gap, label, isSimultaneous) => {
    const { confirmed } = await open({ mode: 'new', point: { x: 10, y: 20 } });
    await key('keydown', 'ShiftLeft', 1000);
    await key('keydown', 'KeyW', 1000 + gap);
    expect(shown()).toBe(label);
    await click(button('OK'));
    expect(confirmed).toEqual([
      {
        shortcut: { keyName: 'KEYCODE_W', modifier: 'KEYCODE_SHIFT_LEFT', isSimultaneous, triggerType: 'Sync' },
        type: 'Tap',
        preset: null,
      },
    ]);
  });

  it('takes named keys for itself, and leaves others and text fields alone', async () => {
    await open({ mode: 'bind', slot: 'primary', initial: emptyShortcut() });
    const seenByPage: string[] = [];
    const pageListener = (event: KeyboardEvent) => seenByPage.push(event.code);
    window.addEventListener('keydown', pageListener);
    try {
      const taken = await key('keydown', 'KeyQ', 10);
      expect(taken.defaultPrevented).toBe(true);
      const unnamed = await key('keydown', 'Insert', 20);
      expect(unnamed.defaultPrevented).toBe(false);
      const input = document.createElement('input');
      document.body.append(input);
      await key('keydown', 'KeyZ', 30, {}, input);
      input.remove();
      expect(seenByPage).toEqual(['Insert', 'KeyZ']);
      expect(shown()).toBe('Q');
    } finally {
      window.removeEventListener('keydown', pageListener);
    }
  });

  it('ignores auto-repeat, and a third key while two are held stands alone', async () => {
    await open({ mode: 'new', point: { x: 50, y: 50 } });
    await key('keydown', 'ControlLeft', 0);
    await key('keydown', 'KeyE', 500);
    await key('keydown', 'KeyE', 530, { repeat: true });
    await key('keydown', 'ControlLeft', 560, { repeat: true });
    expect(shown()).toBe('Ctr+E');
    await key('keydown', 'KeyR', 700);
    expect(shown()).toBe('R');
    await key('keyup', 'KeyR');
    await key('keyup', 'KeyE');
    await key('keydown', 'KeyT', 900);
    expect(shown()).toBe('Ctr+T');
  });

  it('binds Escape like any other named key instead of closing', async () => {
    const { onCancel } = await open({ mode: 'new', point: { x: 50, y: 50 } });
    await key('keydown', 'Escape', 0);
    expect(shown()).toBe('Esc');
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('has the capture area focused from the start', async () => {
    await open({ mode: 'new', point: { x: 50, y: 50 } });
    expect(document.activeElement).toBe(area());
  });
});

describe('the key reader reads the mouse', () => {
  // The right button must not open a menu, the middle one must not start autoscroll.
  it.each([
    [2, 'BUTTON_SECONDARY', 'RMB'],
    [1, 'BUTTON_TERTIARY', 'MMB'],
  ])('button %i in the capture area gives %s', async (buttonNumber, keyName, label) => {
    const { confirmed } = await open({ mode: 'bind', slot: 'primary', initial: emptyShortcut() });
    const press = await mouse('mousedown', { button: buttonNumber });
    expect(press.defaultPrevented).toBe(true);
    expect(shown()).toBe(label);
    await click(button('OK'));
    expect(confirmed[0].shortcut).toEqual(plainShortcut(keyName));
  });

  it.each([
    [-120, 'BUTTON_SCROLL_UP', 'Wheel↑'],
    [3, 'BUTTON_SCROLL_DOWN', 'Wheel↓'],
  ])('a wheel turn of %i over it gives %s without scrolling', async (deltaY, keyName, label) => {
    const { confirmed } = await open({ mode: 'bind', slot: 'primary', initial: emptyShortcut() });
    const turn = await mouse('wheel', { deltaY });
    expect(turn.defaultPrevented).toBe(true);
    expect(shown()).toBe(label);
    await click(button('OK'));
    expect(confirmed[0].shortcut.keyName).toBe(keyName);
  });

  it('takes the earliest held key as modifier, and keeps the context menu away', async () => {
    const { confirmed } = await open({ mode: 'bind', slot: 'primary', initial: emptyShortcut() });
    await key('keydown', 'AltLeft', 0);
    await key('keydown', 'ShiftLeft', 20);
    await mouse('mousedown', { button: 2 });
    expect((await mouse('contextmenu', { button: 2 })).defaultPrevented).toBe(true);
    await click(button('OK'));
    expect(confirmed[0].shortcut).toEqual({
      keyName: 'BUTTON_SECONDARY',
      modifier: 'KEYCODE_ALT_LEFT',
      isSimultaneous: false,
      triggerType: 'Sync',
    });
  });
});

describe('creating a mapping', () => {
  const typeTile = (type: string) => host.querySelector<HTMLButtonElement>(`[data-reader-type=${type}]`)!;
  const presetTile = (preset: string) => host.querySelector<HTMLButtonElement>(`[data-reader-preset=${preset}]`)!;

  it('confirms a Dpad without a key, but no other type', async () => {
    const { confirmed } = await open({ mode: 'new', point: { x: 30, y: 40 } });
    expect(host.textContent).toContain('Add key');
    expect(typeTile('Tap').getAttribute('aria-pressed')).toBe('true');
    expect(button('OK').disabled).toBe(true);
    await click(typeTile('Dpad'));
    expect(button('OK').disabled).toBe(false);
    expect(document.activeElement).toBe(area());
    await click(typeTile('Aiming'));
    expect(button('OK').disabled).toBe(true);
    await click(typeTile('Dpad'));
    await click(button('OK'));
    expect(confirmed).toEqual([{ shortcut: emptyShortcut(), type: 'Dpad', preset: null }]);
  });

  // A font's symbol (● ⊕ ◎ ◉ ≡) comes out a third of the size in a CJK font: the tiles draw their type as SVG.
  it.each(['en', 'zh-Hans'])(
    "draws each type's symbol as an icon of one size in %s, with no symbol as text",
    async (language) => {
      localStorage.setItem('tovix.language', language);
      try {
        await open({ mode: 'new', point: { x: 30, y: 40 } });
        const tiles = [...host.querySelectorAll<HTMLElement>('[data-reader-type]')];
        expect(tiles.length).toBeGreaterThanOrEqual(6);
        for (const tile of tiles) {
          const icon = tile.querySelector('[data-type-icon] svg[data-icon]');
          expect([tile.dataset.readerType, icon?.getAttribute('width'), icon?.getAttribute('height')]).toEqual([
            tile.dataset.readerType,
            '14',
            '14',
          ]);
          expect(tile.textContent).not.toMatch(/[\p{So}\p{Sm}]/u);
        }
      } finally {
        localStorage.clear();
      }
    },
  );

  it('a preset selects a Macro, highlights no type and needs a key', async () => {
    const { confirmed } = await open({ mode: 'new', point: { x: 30, y: 40 } });
    await click(typeTile('Dpad'));
    await click(presetTile('BackpackPro'));
    expect(presetTile('BackpackPro').getAttribute('aria-pressed')).toBe('true');
    expect(presetTile('BackpackPro').title).toContain('opens the backpack');
    expect(host.querySelectorAll('[data-reader-type][aria-pressed=true]')).toHaveLength(0);
    expect(button('OK').disabled).toBe(true);
    await key('keydown', 'Tab', 0);
    await click(button('OK'));
    expect(confirmed).toEqual([{ shortcut: plainShortcut('KEYCODE_TAB'), type: 'Macro', preset: 'BackpackPro' }]);
  });
});

describe('binding a slot', () => {
  const initial = {
    keyName: 'KEYCODE_F',
    modifier: 'KEYCODE_CTRL_LEFT',
    isSimultaneous: false,
    triggerType: 'Short',
  } as const;
  const select = (id: string) => host.querySelector<HTMLSelectElement>(`[data-testid=${id}]`)!;
  async function choose(id: string, value: string) {
    await act(async () => {
      select(id).value = value;
      select(id).dispatchEvent(new Event('change', { bubbles: true }));
    });
  }

  it('starts from the slot shortcut, without a type picker, and edits its trigger and combo kind', async () => {
    const { confirmed } = await open({ mode: 'bind', slot: 'up', initial });
    expect(host.textContent).toContain('Bind key');
    expect(host.querySelector('[data-reader-type]')).toBeNull();
    expect(shown()).toBe('Ctr+F');
    expect(select('reader-trigger').value).toBe('Short');
    await choose('reader-trigger', 'Long');
    await choose('reader-combo', 'simultaneous');
    expect(shown()).toBe('F&Ctr');
    await click(button('OK'));
    expect(confirmed[0].shortcut).toEqual({ ...initial, isSimultaneous: true, triggerType: 'Long' });
  });

  it('clear unbinds and disables OK and the combo kind; delete submits the empty shortcut', async () => {
    const { confirmed, onCancel } = await open({ mode: 'bind', slot: 'reset', initial });
    await click(button('Clear'));
    expect(shown()).toBe('Unbound');
    expect(button('OK').disabled).toBe(true);
    expect(select('reader-combo').disabled).toBe(true);
    await click(button('Delete'));
    expect(confirmed).toEqual([{ shortcut: emptyShortcut(), type: 'Tap', preset: null }]);
    await click(button('Cancel'));
    expect(onCancel).toHaveBeenCalledOnce();
  });
});
