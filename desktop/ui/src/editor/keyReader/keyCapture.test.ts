import { describe, expect, it } from 'vitest';
import type { Shortcut } from '../../profileModel/document';
import { emptyShortcut } from '../../profileModel/shortcut';
import { captureReducer, startCapture, type CaptureAction } from './keyCapture';

// A timeline in the reader's words: "v SHIFT_LEFT 0" presses at 0 ms, "^ SHIFT_LEFT" releases, "r W 30" is an
// auto-repeated press, "m BUTTON_SECONDARY" a mouse button over the capture area, "blur" the window losing focus.
function action(step: string): CaptureAction {
  const [verb, key, at] = step.split(' ');
  const keyName = key?.startsWith('BUTTON_') ? key : `KEYCODE_${key}`;
  switch (verb) {
    case 'v':
      return { kind: 'keyDown', keyName, at: Number(at) };
    case 'r':
      return { kind: 'keyDown', keyName, at: Number(at), repeat: true };
    case '^':
      return { kind: 'keyUp', keyName };
    case 'm':
      return { kind: 'pointer', keyName };
    case 'blur':
      return { kind: 'releaseAll' };
  }
  throw new Error(`no step ${step}`);
}

const run = (steps: string[], initial: Shortcut = emptyShortcut()) =>
  steps.map(action).reduce(captureReducer, startCapture(initial));

const combo = (keyName: string, modifier = '', isSimultaneous = false): Shortcut => ({
  keyName,
  modifier,
  isSimultaneous,
  triggerType: 'Sync',
});

describe('the key reader reads presses into a shortcut', () => {
  it.each([
    [
      'Shift then W 50 ms later: together',
      ['v SHIFT_LEFT 0', 'v W 50'],
      combo('KEYCODE_W', 'KEYCODE_SHIFT_LEFT', true),
    ],
    [
      'Shift then W 200 ms later: modifier first',
      ['v SHIFT_LEFT 0', 'v W 200'],
      combo('KEYCODE_W', 'KEYCODE_SHIFT_LEFT'),
    ],
    ['75 ms apart is still together', ['v SHIFT_LEFT 100', 'v W 175'], combo('KEYCODE_W', 'KEYCODE_SHIFT_LEFT', true)],
    ['76 ms apart is not', ['v SHIFT_LEFT 100', 'v W 176'], combo('KEYCODE_W', 'KEYCODE_SHIFT_LEFT')],
    ['one key alone', ['v Q 0'], combo('KEYCODE_Q')],
    [
      'a third key while two are held: that key alone',
      ['v CTRL_LEFT 0', 'v SHIFT_LEFT 300', 'v E 600'],
      combo('KEYCODE_E'),
    ],
    ['a key after the first was released: alone', ['v SHIFT_LEFT 0', '^ SHIFT_LEFT', 'v W 20'], combo('KEYCODE_W')],
    [
      'releasing the older of two keeps the newer as modifier',
      ['v A 0', 'v B 500', '^ A', 'v C 900'],
      combo('KEYCODE_C', 'KEYCODE_B'),
    ],
    [
      'auto-repeat of the held key changes nothing',
      ['v SHIFT_LEFT 0', 'v W 200', 'r W 230', 'r W 260'],
      combo('KEYCODE_W', 'KEYCODE_SHIFT_LEFT'),
    ],
    ['an auto-repeat alone is no press', ['r SHIFT_LEFT 0', 'v W 20'], combo('KEYCODE_W')],
    ['releases are not shortcuts', ['v W 0', '^ W'], combo('KEYCODE_W')],
    ['a mouse button alone', ['m BUTTON_SECONDARY'], combo('BUTTON_SECONDARY')],
    [
      'a mouse button takes the earliest held key as modifier',
      ['v CTRL_LEFT 0', 'v SHIFT_LEFT 10', 'm BUTTON_PRIMARY'],
      combo('BUTTON_PRIMARY', 'KEYCODE_CTRL_LEFT'),
    ],
    [
      'the wheel after the modifier was released',
      ['v ALT_LEFT 0', '^ ALT_LEFT', 'm BUTTON_SCROLL_UP'],
      combo('BUTTON_SCROLL_UP'),
    ],
    // A key still held when the window lost the keyboard never reports its release; it must not block itself.
    [
      'a key held across a focus loss can be pressed again',
      ['v W 0', 'blur', 'v Q 4000', 'v W 5000'],
      combo('KEYCODE_W', 'KEYCODE_Q'),
    ],
    ['nothing held after a focus loss', ['v SHIFT_LEFT 0', 'blur', 'v W 20'], combo('KEYCODE_W')],
  ])('%s', (_, steps, shortcut) => expect(run(steps).shortcut).toEqual(shortcut));

  it('keeps the held keys in the order they went down, with their times', () => {
    expect(run(['v CTRL_LEFT 5', 'v SHIFT_LEFT 40', 'r CTRL_LEFT 60']).held).toEqual([
      { keyName: 'KEYCODE_CTRL_LEFT', downAt: 5 },
      { keyName: 'KEYCODE_SHIFT_LEFT', downAt: 40 },
    ]);
  });

  it('keeps the trigger type through key and mouse presses', () => {
    const long = { ...emptyShortcut(), triggerType: 'Long' as const };
    expect(run(['v SHIFT_LEFT 0', 'v W 10'], long).shortcut.triggerType).toBe('Long');
    expect(run(['m BUTTON_BACK'], long).shortcut.triggerType).toBe('Long');
  });

  it('starts from the slot shortcut and replaces it with the first press', () => {
    const initial = combo('KEYCODE_F', 'KEYCODE_ALT_LEFT', true);
    expect(run([], initial).shortcut).toEqual(initial);
    expect(run(['v G 0'], initial).shortcut).toEqual(combo('KEYCODE_G'));
  });
});

describe('the key reader choices', () => {
  const held = run(['v SHIFT_LEFT 0', 'v W 300'], { ...emptyShortcut(), triggerType: 'Short' });

  it('clear forgets the held keys and unbinds', () => {
    const cleared = captureReducer(held, { kind: 'clear' });
    expect(cleared).toEqual({ held: [], shortcut: emptyShortcut() });
    // With nothing held any more, the next key stands alone.
    expect(captureReducer(cleared, action('v D 310')).shortcut).toEqual(combo('KEYCODE_D'));
  });

  it('the trigger mode and the combo kind change only their member', () => {
    expect(captureReducer(held, { kind: 'triggerType', triggerType: 'Long' }).shortcut).toEqual({
      ...held.shortcut,
      triggerType: 'Long',
    });
    expect(captureReducer(held, { kind: 'simultaneous', on: true }).shortcut).toEqual({
      ...held.shortcut,
      isSimultaneous: true,
    });
  });

  it('a shortcut without modifier cannot become simultaneous', () => {
    const single = run(['v W 0']);
    expect(captureReducer(single, { kind: 'simultaneous', on: true })).toBe(single);
  });
});
