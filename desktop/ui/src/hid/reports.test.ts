import { describe, expect, it } from 'vitest';
import { hidUsageOfCode, KeyboardReportBuilder, modifierBitOfUsage } from './keyboardReport';
import { MouseReportBuilder } from './mouseReport';
import { buildPenHoverReport, buildPenReport, buildTouchReport } from './reports';
import { buildStreamFrame } from './hidStream';

describe('touch and pen reports', () => {
  it.each([
    [true, 0, { x: 50, y: 25 }, 1, [0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01]],
    [false, 0, { x: 50, y: 25 }, 0, [0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00]],
    [true, 9, { x: 100, y: 0 }, 10, [0x01, 0x09, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a]],
    [true, 3, { x: 100.2, y: -1 }, 4, [0x01, 0x03, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04]],
    [true, 1, { x: 0.0015, y: 99.999 }, 2, [0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff, 0x7f, 0x00, 0x00, 0x02]],
    [true, 2, { x: Number.NaN, y: 1 }, 1, [0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x48, 0x01, 0x00, 0x00, 0x01]],
  ])('touch tip %s, contact %i at %j, count %i', (tip, contact, point, count, bytes) =>
    expect(buildTouchReport(tip, contact, point, count)).toEqual(bytes),
  );

  it.each([
    [{ x: 50, y: 50 }, true, true, [0x03, 0x00, 0x40, 0x00, 0x40]],
    [{ x: 50, y: 50 }, false, true, [0x02, 0x00, 0x40, 0x00, 0x40]],
    [{ x: 50, y: 50 }, false, false, [0x00, 0x00, 0x40, 0x00, 0x40]],
    [{ x: 30, y: 20 }, true, false, [0x01, 0x66, 0x26, 0x99, 0x19]],
    [{ x: 100, y: 0 }, true, true, [0x03, 0xff, 0x7f, 0x00, 0x00]],
  ])('pen at %j, tip %s, in range %s', (point, tip, inRange, bytes) =>
    expect(buildPenReport(point, tip, inRange)).toEqual(bytes),
  );

  it.each([
    [true, 16384, 16384, [2, 0x00, 0x40, 0x00, 0x40]],
    [false, 16384, 16384, [0, 0x00, 0x40, 0x00, 0x40]],
    [true, 0, 32767, [2, 0x00, 0x00, 0xff, 0x7f]],
    [true, 40000, -5, [2, 0xff, 0x7f, 0x00, 0x00]],
    [true, 255.6, 256, [2, 0x00, 0x01, 0x00, 0x01]],
  ])('pen hover in range %s at (%d, %d)', (inRange, x, y, bytes) =>
    expect(buildPenHoverReport(inRange, x, y)).toEqual(bytes),
  );
});

describe('physical keys to HID usages', () => {
  it.each([
    ['KeyA', 4],
    ['KeyZ', 29],
    ['Digit1', 30],
    ['Digit9', 38],
    ['Digit0', 39],
    ['F1', 58],
    ['F12', 69],
    ['Numpad1', 89],
    ['Numpad9', 97],
    ['Numpad0', 98],
    ['Enter', 40],
    ['Escape', 41],
    ['Backspace', 42],
    ['Tab', 43],
    ['Space', 44],
    ['Minus', 45],
    ['Equal', 46],
    ['BracketLeft', 47],
    ['BracketRight', 48],
    ['Backslash', 49],
    ['Semicolon', 51],
    ['Quote', 52],
    ['Backquote', 53],
    ['Comma', 54],
    ['Period', 55],
    ['Slash', 56],
    ['CapsLock', 57],
    ['Delete', 76],
    ['ArrowRight', 79],
    ['ArrowLeft', 80],
    ['ArrowDown', 81],
    ['ArrowUp', 82],
    ['NumpadEnter', 88],
    ['ControlLeft', 224],
    ['ShiftLeft', 225],
    ['AltLeft', 226],
    ['MetaLeft', 227],
    ['ControlRight', 228],
    ['ShiftRight', 229],
    ['AltRight', 230],
    ['MetaRight', 231],
  ])('%s is usage %i', (code, usage) => expect(hidUsageOfCode(code)).toBe(usage));

  it.each([
    'Insert',
    'Home',
    'End',
    'PageUp',
    'PageDown',
    'NumpadAdd',
    'NumLock',
    'PrintScreen',
    'IntlBackslash',
    'F13',
  ])('%s is never sent', (code) => expect(hidUsageOfCode(code)).toBeNull());

  it.each([
    [224, 0x01],
    [225, 0x02],
    [227, 0x08],
    [231, 0x80],
    [4, 0],
    [232, 0],
  ])('usage %i has modifier bit %i', (usage, bit) => expect(modifierBitOfUsage(usage)).toBe(bit));
});

// Runs key steps on one builder: each step is [down?, usage] with the report it must give (null: none).
type KeyStep = ['down' | 'up', number, number[] | null];

describe('keyboard report builder', () => {
  const [A, S, D, F, G, H, J] = [4, 22, 7, 9, 10, 11, 13];
  it.each<[string, KeyStep[]]>([
    [
      'Left Shift then A; a second Shift press changes nothing',
      [
        ['down', 225, [0x02, 0, 0, 0, 0, 0, 0, 0]],
        ['down', A, [0x02, 0, 4, 0, 0, 0, 0, 0]],
        ['down', 225, null],
        ['up', 225, [0, 0, 4, 0, 0, 0, 0, 0]],
        ['up', 225, null],
        ['up', A, [0, 0, 0, 0, 0, 0, 0, 0]],
      ],
    ],
    [
      'a seventh key is dropped, its release too; the keys after a released one move up',
      [
        ['down', A, [0, 0, A, 0, 0, 0, 0, 0]],
        ['down', S, [0, 0, A, S, 0, 0, 0, 0]],
        ['down', D, [0, 0, A, S, D, 0, 0, 0]],
        ['down', F, [0, 0, A, S, D, F, 0, 0]],
        ['down', G, [0, 0, A, S, D, F, G, 0]],
        ['down', H, [0, 0, A, S, D, F, G, H]],
        ['down', J, null],
        ['up', J, null],
        ['up', A, [0, 0, 22, 7, 9, 10, 11, 0]],
        ['down', A, [0, 0, S, D, F, G, H, A]],
      ],
    ],
    [
      'every modifier has its bit; the slots do not hold modifiers',
      [
        ['down', 224, [0x01, 0, 0, 0, 0, 0, 0, 0]],
        ['down', 226, [0x05, 0, 0, 0, 0, 0, 0, 0]],
        ['down', 231, [0x85, 0, 0, 0, 0, 0, 0, 0]],
        ['down', 228, [0x95, 0, 0, 0, 0, 0, 0, 0]],
        ['up', 224, [0x94, 0, 0, 0, 0, 0, 0, 0]],
        ['down', A, [0x94, 0, A, 0, 0, 0, 0, 0]],
        ['down', A, null],
      ],
    ],
  ])('%s', (_, steps) => {
    const builder = new KeyboardReportBuilder();
    for (const [edge, usage, expected] of steps)
      expect(edge === 'down' ? builder.keyDown(usage) : builder.keyUp(usage), `${edge} ${usage}`).toEqual(expected);
  });

  it('reset empties it', () => {
    const builder = new KeyboardReportBuilder();
    builder.keyDown(225);
    builder.keyDown(4);
    builder.reset();
    expect(builder.report()).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    expect(builder.keyUp(4)).toBeNull();
  });
});

describe('mouse report builder', () => {
  it.each([
    [0, [0x01, 0, 0, 0, 0]],
    [1, [0x04, 0, 0, 0, 0]],
    [2, [0x02, 0, 0, 0, 0]],
    [3, [0x08, 0, 0, 0, 0]],
    [4, [0x10, 0, 0, 0, 0]],
  ])('button %i down gives %j, a second press nothing, the release all zero', (button, down) => {
    const builder = new MouseReportBuilder();
    expect(builder.buttonDown(button)).toEqual(down);
    expect(builder.buttonDown(button)).toBeNull();
    expect(builder.buttonUp(button)).toEqual([0, 0, 0, 0, 0]);
    expect(builder.buttonUp(button)).toBeNull();
  });

  it.each([5, -1, 0.5])('button %d gives nothing, down or up', (button) => {
    const builder = new MouseReportBuilder();
    expect(builder.buttonDown(button)).toBeNull();
    expect(builder.buttonUp(button)).toBeNull();
  });

  it.each([
    [300.4, -0.6, [0, 0x7f, 0xff, 0, 0]],
    [-300, 127, [0, 0x81, 0x7f, 0, 0]],
    [1.5, -1.5, [0, 0x02, 0xff, 0, 0]],
    [0.4, Number.NaN, [0, 0, 0, 0, 0]],
    [-128, 0, [0, 0x81, 0, 0, 0]],
  ])('a move of (%d, %d) gives %j', (dx, dy, report) => expect(new MouseReportBuilder().move(dx, dy)).toEqual(report));

  it.each([
    [-3, [0, 0, 0, 0x01, 0]],
    [-100, [0, 0, 0, 0x01, 0]],
    [250, [0, 0, 0, 0xff, 0]],
    [0.5, [0, 0, 0, 0xff, 0]],
    [0, null],
    [Number.NaN, null],
  ])('a wheel deltaY of %d gives %j', (deltaY, report) =>
    expect(new MouseReportBuilder().wheel(deltaY)).toEqual(report),
  );

  it('moves and wheel turns carry the buttons held; reset clears them', () => {
    const builder = new MouseReportBuilder();
    builder.buttonDown(0);
    builder.buttonDown(2);
    expect(builder.move(5, -5)).toEqual([0x03, 5, 0xfb, 0, 0]);
    expect(builder.wheel(-1)).toEqual([0x03, 0, 0, 1, 0]);
    builder.reset();
    expect(builder.move(1, 1)).toEqual([0, 1, 1, 0, 0]);
  });
});

describe('stream frames', () => {
  it.each([
    ['keyboard', [0x02, 0, 4, 0, 0, 0, 0, 0], [0x4b, 0x01, 0x01, 0x08, 0x02, 0, 4, 0, 0, 0, 0, 0]],
    ['mouse', [0x01, 0x7f, 0xff, 0x01, 0], [0x4b, 0x01, 0x02, 0x05, 0x01, 0x7f, 0xff, 0x01, 0]],
    ['touch', [1, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 1], [0x4b, 0x01, 0x03, 0x0b, 1, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 1]],
    ['pen', [2, 0, 0x40, 0, 0x40], [0x4b, 0x01, 0x04, 0x05, 2, 0, 0x40, 0, 0x40]],
  ] as const)('a %s frame', (kind, report, frame) => expect([...buildStreamFrame(kind, report)]).toEqual(frame));

  it.each([
    ['keyboard', 7],
    ['keyboard', 9],
    ['mouse', 8],
    ['touch', 5],
    ['pen', 11],
    ['stylus', 5],
  ])('a %s report of %i bytes is refused', (kind, length) =>
    expect(() => buildStreamFrame(kind as never, new Array(length).fill(0))).toThrow('hid_stream_bad_report_len'),
  );
});
