import { describe, expect, it } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { MacroMapping, MacroState } from '../../profileModel/document';
import { newMacroState } from '../../profileModel/macro';
import { plainShortcut } from '../../profileModel/shortcut';
import { handleTooltipValues, macroHandles } from './macroHandles';

const tapAt = (x: number, y: number) => ({ commandType: 'TapCommand', position: { x, y }, duration: 50 });
const aim = (aimingType: string, x = 50, y = 50) => ({
  commandType: 'AimingModeCommand',
  aimingType,
  position: { x, y },
});
const macroOf = (...states: Partial<MacroState>[]) =>
  ({
    ...createMapping('Macro', { x: 10, y: 10 }, plainShortcut('KEYCODE_Q')),
    states: states.map((s, i) => ({ ...newMacroState(`State ${i + 1}`), ...s })),
  }) as MacroMapping;

describe('macro handles', () => {
  it('labels the taps of a two-state macro by state, list and running number', () => {
    const macro = macroOf(
      { keyDownCommands: [tapAt(10, 10), { commandType: 'DelayCommand', delay: 5 }, tapAt(20, 20)] },
      { loopCommands: [tapAt(30, 30)], keyUpCommands: [tapAt(40, 40), aim('Off', 60, 60), aim('On', 70, 70)] },
    );
    expect(macroHandles(macro).map((h) => [h.label, h.kind, h.colour, h.dashed])).toEqual([
      ['S1 K↓ 1', 'tap', 'var(--ok)', false],
      ['S1 K↓ 2', 'tap', 'var(--ok)', false],
      ['S2 LP 1', 'tap', '#fbbf24', true],
      ['S2 K↑ 1', 'tap', '#60a5fa', false],
      ['S2', 'mouse', '#cbd5e1', false],
    ]);
  });

  it('gives one-state macros no prefix and shows mouse markers', () => {
    const macro = macroOf({
      keyDownCommands: [tapAt(10, 10)],
      keyUpCommands: [
        { commandType: 'VirtualMouseCommand', position: { x: 5, y: 6 } },
        { commandType: 'VirtualMouseCommand', type: 'Off', position: { x: 7, y: 8 } },
      ],
    });
    expect(macroHandles(macro).map((h) => [h.label, h.kind, h.point])).toEqual([
      ['K↓ 1', 'tap', { x: 10, y: 10 }],
      ['', 'mouse', { x: 5, y: 6 }],
    ]);
  });

  it('stacks handles that fall on the same point, rounded to 0.1', () => {
    const macro = macroOf({
      keyDownCommands: [tapAt(10, 10), tapAt(10.04, 9.98), tapAt(10.2, 10), aim('Off', 10, 10)],
    });
    expect(macroHandles(macro).map((h) => h.stackIndex)).toEqual([0, 1, 0, 2]);
  });

  it('reads a legacy macro and gives the tooltip values', () => {
    const legacy = { ...macroOf(), states: [], keyUpCommands: [tapAt(12.345, 67.8)] } as unknown as MacroMapping;
    const [handle] = macroHandles(legacy);
    expect(handle.label).toBe('K↑ 1');
    expect(handleTooltipValues(handle)).toEqual({
      state: 'State 1',
      list: 'keyUpCommands',
      index: 1,
      x: '12.35',
      y: '67.80',
    });
  });
});

// A tap just added starts where the macro stands, under its glyph: it is marked to be drawn beside the glyph, so
// its label ("K↓ 1") does not run into the glyph's ("Q"); taps elsewhere stay centred on their points.
describe('macro handles on the glyph', () => {
  it.each([
    [{ x: 10, y: 10 }, true],
    [{ x: 10.04, y: 9.96 }, true],
    [{ x: 30, y: 10 }, false],
  ])('a tap at %j is beside the glyph: %s', (point, beside) => {
    const macro = macroOf({ keyDownCommands: [tapAt(point.x, point.y)] });
    expect(macroHandles(macro).map((h) => h.onGlyph)).toEqual([beside]);
  });
});
