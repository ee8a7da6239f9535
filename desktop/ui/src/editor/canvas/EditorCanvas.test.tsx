// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createI18n } from '../../boot/i18n';
import { createMapping } from '../../profileModel/create';
import type { MacroMapping, Mapping, Point, Scene } from '../../profileModel/document';
import { normalizeMapping } from '../../profileModel/normalize';
import { plainShortcut } from '../../profileModel/shortcut';
import { layOutByInlineStyle } from '../../testing/layout';
import { EditorCanvas, type PointPickRequest } from './EditorCanvas';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => layOutByInlineStyle('editor-canvas'));

// No base map: a 16 × 9 frame of 900 × 506.25 at (50, 46.875).
const frame = { left: 50, top: 46.875, width: 900, height: 506.25 };
const client = (p: Point) => ({
  clientX: frame.left + (p.x / 100) * frame.width,
  clientY: frame.top + (p.y / 100) * frame.height,
});

const tap = normalizeMapping({ ...createMapping('Tap', { x: 20, y: 30 }, plainShortcut('KEYCODE_E')), id: 'tap' });
const aim = normalizeMapping({
  ...createMapping('Aiming', { x: 60, y: 60 }, plainShortcut('BUTTON_PRIMARY')),
  id: 'aim',
});
const clicker = normalizeMapping({
  ...createMapping('Tap', { x: 70, y: 20 }, plainShortcut('BUTTON_PRIMARY')),
  id: 'clicker',
});
const macro = normalizeMapping({
  ...createMapping('Macro', { x: 0, y: 0 }, plainShortcut('KEYCODE_Q')),
  id: 'macro',
  states: [
    {
      stateName: 'State 1',
      keyDownCommands: [
        { commandType: 'TapCommand', position: { x: 40, y: 40 }, duration: 50 },
        { commandType: 'TapCommand', position: { x: 40, y: 40 }, duration: 50 },
      ],
      loopCommands: [],
      keyUpCommands: [],
      loopType: 'Hold',
      loopInterval: 100,
    },
  ],
} as MacroMapping);

interface Seen {
  created: Point[];
  selected: (string | null)[];
  cancelled: number;
  select?: (id: string | null) => void;
}

const fourMappings: Scene = {
  id: 's',
  name: 'S',
  baseMapIds: [],
  defaultBaseMapId: null,
  mappings: [tap, aim, clicker, macro],
};

function Harness({
  seen,
  initialScene = fourMappings,
  orientation = 'landscapeRight',
  initialPick = null,
  initialSelected = null,
}: {
  seen: Seen;
  initialScene?: Scene | null;
  orientation?: string;
  initialPick?: PointPickRequest | null;
  initialSelected?: string | null;
}) {
  const [scene, setScene] = useState<Scene | null>(initialScene);
  const [selected, setSelected] = useState<string | null>(initialSelected);
  const [pick, setPick] = useState<PointPickRequest | null>(initialPick);
  seen.select = setSelected;
  const replace = (next: Mapping) =>
    setScene((old) => old && { ...old, mappings: old.mappings.map((m) => (m.id === next.id ? next : m)) });
  return (
    <EditorCanvas
      scene={scene}
      baseMap={null}
      screenOrientation={orientation}
      selectedMappingId={selected}
      hoveredMappingId={null}
      pointPick={pick}
      onSelectMapping={(id) => {
        seen.selected.push(id);
        setSelected(id);
      }}
      onCreateAt={(p) => seen.created.push(p)}
      onMoveMapping={replace}
      onMoveMacroCommand={replace}
      onPointCommit={(next) => {
        replace(next);
        setPick(null);
      }}
      onPointCancel={() => {
        seen.cancelled += 1;
        setPick(null);
      }}
    />
  );
}

let root: Root | null = null;
let host: HTMLDivElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

function render(props: Omit<Parameters<typeof Harness>[0], 'seen'> = {}) {
  const seen: Seen = { created: [], selected: [], cancelled: 0 };
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <I18nextProvider i18n={createI18n()}>
        <Harness seen={seen} {...props} />
      </I18nextProvider>,
    ),
  );
  return seen;
}

const $ = (selector: string) => host!.querySelector<HTMLElement>(selector)!;
const glyphOf = (id: string) => $(`[data-mapping-id="${id}"]`);
const fire = (target: EventTarget, type: string, at: Point, init: MouseEventInit = {}) =>
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...client(at), ...init }));
  });
const keyDown = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key })));

describe('the editor canvas', () => {
  it.each([
    ['without a scene', null, 'Add a scene to begin.', []],
    [
      'with an empty scene',
      { id: 's', name: 'S', baseMapIds: [], defaultBaseMapId: null, mappings: [] },
      'Click an empty spot on the screen to add a key.',
      [{ x: 50, y: 50 }],
    ],
  ])('shows its hint %s and creates only in a scene', (_, scene, text, created) => {
    const seen = render({ initialScene: scene, orientation: 'portrait' });
    expect($('[data-testid="canvas-empty"]').textContent).toBe(text);
    fire($('[data-testid="canvas-frame"]'), 'pointerdown', { x: 50, y: 50 });
    fire($('[data-testid="canvas-frame"]'), 'click', { x: 50, y: 50 });
    expect(seen.created).toEqual(created);
  });

  it('fits the frame and draws every glyph with its face, conflicts marked', () => {
    render();
    expect($('[data-testid="canvas-frame"]').style.width).toBe('900px');
    expect(glyphOf('tap').style.left).toBe('20%');
    expect(glyphOf('tap').querySelector('[data-testid="glyph-text"]')!.textContent).toBe('E');
    expect(glyphOf('clicker').querySelector('[data-testid="glyph-mouse"]')!.getAttribute('data-mark')).toBe('LMB');
    expect(glyphOf('aim').dataset.conflict).toBe('true');
    expect(glyphOf('clicker').dataset.conflict).toBe('true');
    expect(glyphOf('tap').dataset.conflict).toBeUndefined();
    expect($('[data-testid="orientation-bar"]').dataset.edge).toBe('left');
  });

  it('creates a mapping where an empty spot is clicked, and deselects', () => {
    const seen = render({ initialSelected: 'tap' });
    const surface = $('[data-testid="canvas-frame"]');
    fire(surface, 'pointerdown', { x: 25, y: 75 });
    fire(surface, 'click', { x: 25, y: 75 });
    expect(seen.created).toEqual([{ x: 25, y: 75 }]);
    expect(seen.selected).toEqual([null]);
  });

  it('selects a glyph on pointer down and moves it with the pointer until it goes up', () => {
    const seen = render();
    fire(glyphOf('tap').querySelector('[data-testid="glyph-disc"]')!, 'pointerdown', { x: 20, y: 30 });
    expect(seen.selected).toEqual(['tap']);
    expect(glyphOf('tap').dataset.selected).toBe('true');
    fire(window, 'pointermove', { x: 35, y: 45 });
    expect(glyphOf('tap').style.left).toBe('35%');
    fire(window, 'pointermove', { x: 120, y: 50 });
    expect(glyphOf('tap').style.left).toBe('100%');
    fire(window, 'pointerup', { x: 100, y: 50 });
    fire(window, 'pointermove', { x: 10, y: 10 });
    expect(glyphOf('tap').style.left).toBe('100%');
    fire(glyphOf('tap').querySelector('[data-testid="glyph-disc"]')!, 'click', { x: 100, y: 50 });
    expect(seen.created).toEqual([]);
  });

  it('shows the handles of the selected macro, stacked on one point, and drags one command', () => {
    render({ initialSelected: 'macro' });
    const handles = [...host!.querySelectorAll<HTMLElement>('[data-testid="macro-handle"]')];
    expect(handles.map((h) => h.dataset.label)).toEqual(['K↓ 1', 'K↓ 2']);
    // Scale 506.25 / 360: both taps are on the macro's own point, so they stand beside its disc (15 s + 4 s px from
    // its centre), and the second handle on the point is 9 × s px right and down.
    expect(handles[0].style.transform).toBe('translate(calc(26.71875px + 0px), calc(-50% + 0px))');
    expect(handles[1].style.transform).toBe('translate(calc(26.71875px + 12.65625px), calc(-50% + 12.65625px))');
    expect(handles[0].title).toBe('State 1 · On press · #1 · 40.00%, 40.00%');
    fire(handles[1], 'pointerdown', { x: 40, y: 40 });
    fire(window, 'pointermove', { x: 80, y: 10 });
    fire(window, 'pointerup', { x: 80, y: 10 });
    const moved = [...host!.querySelectorAll<HTMLElement>('[data-testid="macro-handle"]')];
    expect(moved.map((h) => [h.style.left, h.style.top])).toEqual([
      ['40%', '40%'],
      ['80%', '10%'],
    ]);
    expect(glyphOf('macro').style.left).toBe('40%');
  });

  describe('point pick', () => {
    const pick: PointPickRequest = { target: { kind: 'mappingPosition', mappingId: 'tap' }, fieldLabel: 'Position' };

    it('shows the starting point; Enter without a preview does nothing and Escape cancels', () => {
      const seen = render({ initialPick: pick });
      expect($('[data-testid="point-pick-bar"]').textContent).toContain('Picking: Position');
      expect($('[data-testid="point-pick-value"]').textContent).toBe('20.00%, 30.00%');
      keyDown('Enter');
      expect(host!.querySelector('[data-testid="point-pick-bar"]')).not.toBeNull();
      keyDown('Escape');
      expect(seen.cancelled).toBe(1);
      expect(host!.querySelector('[data-testid="point-pick-bar"]')).toBeNull();
      expect(glyphOf('tap').style.left).toBe('20%');
    });

    it('previews under the pointer and commits with Enter', () => {
      render({ initialPick: pick });
      fire($('[data-testid="point-pick-layer"]'), 'pointermove', { x: 55, y: 65 });
      expect($('[data-testid="point-pick-value"]').textContent).toBe('55.00%, 65.00%');
      keyDown('Enter');
      expect(host!.querySelector('[data-testid="point-pick-layer"]')).toBeNull();
      expect(Number.parseFloat(glyphOf('tap').style.left)).toBeCloseTo(55);
      expect(Number.parseFloat(glyphOf('tap').style.top)).toBeCloseTo(65);
    });

    it('commits where the primary button is released and cancels on the context menu', () => {
      const seen = render({ initialPick: { ...pick, target: { kind: 'mappingPosition', mappingId: 'aim' } } });
      const layer = $('[data-testid="point-pick-layer"]');
      fire(layer, 'pointerdown', { x: 10, y: 10 });
      fire(layer, 'pointermove', { x: 12, y: 14 });
      fire(layer, 'pointerup', { x: 15, y: 16 });
      expect(Number.parseFloat(glyphOf('aim').style.left)).toBeCloseTo(15);
      expect(seen.created).toEqual([]);
      act(() => root!.unmount());
      const again = render({ initialPick: pick });
      fire($('[data-testid="point-pick-layer"]'), 'contextmenu', { x: 50, y: 50 });
      expect(again.cancelled).toBe(1);
      expect(glyphOf('tap').style.left).toBe('20%');
    });

    it('leaves the glyphs alone and ends when the selected mapping changes', () => {
      const seen = render({ initialPick: pick, initialSelected: 'tap' });
      fire(glyphOf('aim').querySelector('[data-testid="glyph-disc"]')!, 'pointerdown', { x: 60, y: 60 });
      expect(seen.selected).toEqual([]);
      expect(seen.cancelled).toBe(0);
      act(() => seen.select!('aim'));
      expect(seen.cancelled).toBe(1);
      expect(host!.querySelector('[data-testid="point-pick-bar"]')).toBeNull();
    });
  });
});
