import { describe, expect, it, vi } from 'vitest';
import { createMapping } from '../../profileModel/create';
import type { EditableMappingType, Mapping } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { channelOffColour, defaultMonoFont, paintGlyph, tokenResolver, type PaintStyle } from './paintGlyph';

describe('tokenResolver', () => {
  it('reads each property once and falls back to the written fallback, else the token itself', () => {
    const values: Record<string, string> = { '--mt-default': ' #10b981 ' };
    const read = vi.fn((property: string) => values[property] ?? '');
    const colour = tokenResolver(read);
    expect([
      colour('var(--mt-default)'),
      colour('var(--mt-default)'),
      colour('var(--mt-aiming, #ef4444)'),
      colour('var(--mt-macro)'),
      colour('#123456'),
    ]).toEqual(['#10b981', '#10b981', '#ef4444', 'var(--mt-macro)', '#123456']);
    expect(read.mock.calls.map(([p]) => p)).toEqual(['--mt-default', '--mt-aiming', '--mt-macro']);
  });
});

// A context that records, per stroke or fill, the colour and opacity it was drawn with.
function recordingContext() {
  const marks: { op: string; colour: unknown; alpha: number; dash: number[] }[] = [];
  const stack: Record<string, unknown>[] = [];
  let state: Record<string, unknown> = { globalAlpha: 1, dash: [] };
  const ops: Record<string, (...args: unknown[]) => void> = {
    save: () => void stack.push({ ...state }),
    restore: () => void (state = stack.pop()!),
    setLineDash: (dash) => void (state.dash = dash),
    stroke: () =>
      void marks.push({
        op: 'stroke',
        colour: state.strokeStyle,
        alpha: state.globalAlpha as number,
        dash: state.dash as number[],
      }),
    fill: () => void marks.push({ op: 'fill', colour: state.fillStyle, alpha: state.globalAlpha as number, dash: [] }),
    fillText: (text) =>
      void marks.push({ op: `text ${text}`, colour: state.fillStyle, alpha: state.globalAlpha as number, dash: [] }),
  };
  const ctx = new Proxy(
    {},
    {
      get: (_, member: string) => ops[member] ?? (member in state ? state[member] : () => {}),
      set: (_, member: string, value) => ((state[member] = value), true),
    },
  );
  return { ctx: ctx as CanvasRenderingContext2D, marks };
}

const style = (channels: string[]): PaintStyle => ({
  colour: () => '#10b981',
  font: defaultMonoFont,
  channels,
  typeName: (t) => t,
});
const mapping = (type: EditableMappingType, key: string): Mapping =>
  ({ ...createMapping(type, { x: 50, y: 50 }, plainShortcut(key)), id: type, description: 'hint' }) as Mapping;

describe('paintGlyph', () => {
  it.each([
    ['Tap', 'KEYCODE_E', 0],
    ['Aiming', 'BUTTON_SECONDARY', 1],
    ['FreeLook', 'KEYCODE_F', 0],
    ['Dpad', 'KEYCODE_W', 1 + 4],
  ] as const)('paints the reach of a %s only for Dpad and Aiming (%#)', (type, key, reachStrokes) => {
    const { ctx, marks } = recordingContext();
    paintGlyph(ctx, mapping(type, key), 720, 1280, style(['pad', 'keyboard', 'mouse']));
    // The outline ring is the one stroke every glyph has.
    expect(marks.filter((m) => m.op === 'stroke')).toHaveLength(reachStrokes + 1);
  });

  it('paints a mapping whose channel is off in grey at 45 %, its description too', () => {
    const { ctx, marks } = recordingContext();
    paintGlyph(ctx, mapping('Tap', 'BUTTON_PRIMARY'), 720, 1280, style(['pad', 'keyboard']));
    expect(marks.find((m) => m.op === 'text LMB')).toMatchObject({ colour: channelOffColour, alpha: 0.45 });
    expect(marks.find((m) => m.op === 'text hint')).toMatchObject({ colour: channelOffColour, alpha: 0.45 });
    expect(marks.find((m) => m.op === 'fill')).toMatchObject({ colour: channelOffColour, alpha: 0.45 * 0.14 });

    const on = recordingContext();
    paintGlyph(on.ctx, mapping('Tap', 'BUTTON_PRIMARY'), 720, 1280, style(['pad', 'keyboard', 'mouse']));
    expect(on.marks.find((m) => m.op === 'text LMB')).toMatchObject({ colour: '#10b981', alpha: 1 });
    expect(on.marks.find((m) => m.op === 'text hint')).toMatchObject({ colour: 'rgba(255, 255, 255, 0.85)' });
  });
});
