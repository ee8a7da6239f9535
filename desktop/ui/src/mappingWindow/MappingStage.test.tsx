// @vitest-environment jsdom
// The mapping window's stage against a fake native side: the frame's shape in each orientation, the base map's
// cached picture under its shade, the editor's glyphs read-only, and the stage's notes.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act, useState } from 'react';
import type { Root } from 'react-dom/client';
import type { MappingConfigMessage } from '../editorLink/message';
import { createMapping } from '../profileModel/create';
import type { ConfigDocument, Scene } from '../profileModel/document';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { normalizeMapping } from '../profileModel/normalize';
import { plainShortcut } from '../profileModel/shortcut';
import { BaseMapsProvider } from '../providers/BaseMapsProvider';
import { argsOf, commands, resetBridge } from '../testing/fakeBridge';
import { layOutByInlineStyle } from '../testing/layout';
import { renderWithSession } from '../testing/renderPage';
import type { EngineBridge } from './engineBridge';
import { MappingStage, type StageProps } from './MappingStage';

beforeAll(() => {
  layOutByInlineStyle('stage-area');
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

const picture = 'data:image/png;base64,iVBORw0KGgo=';
const tapOn = (id: string, key: string) =>
  normalizeMapping({ ...createMapping('Tap', { x: 30, y: 40 }, plainShortcut(key)), id });
const scene = (id: string, mappings: Scene['mappings']): Scene => ({
  id,
  name: id,
  baseMapIds: [],
  defaultBaseMapId: null,
  mappings,
});
const doc = (scenes: Scene[]): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p',
  name: 'P',
  channels: ['pad'],
  scenes,
});

function message(more: Partial<MappingConfigMessage> = {}): MappingConfigMessage {
  return {
    config: doc([
      scene('first', [tapOn('f', 'KEYCODE_F')]),
      scene('active', [tapOn('a', 'KEYCODE_A'), tapOn('b', 'KEYCODE_B')]),
    ]),
    activeSceneId: 'active',
    displayBaseMapId: 'tall',
    displayBaseMapDims: null,
    globalSettings: normalizeGlobalSettings({}),
    hidStream: null,
    ...more,
  };
}

let root: Root | null = null;
let host: HTMLDivElement;
let frames: { width: number; height: number }[] = [];

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  frames = [];
  resetBridge();
});

const props = (more: Partial<StageProps>): StageProps => ({
  message: null,
  listedDims: null,
  orientation: 'landscapeRight',
  trailMode: 'off',
  bridge: { setFingerObserver: vi.fn() } as unknown as EngineBridge,
  onFrame: (size) => frames.push(size),
  ...more,
});
// The stage's props live in a holder, so a test can change them under the providers.
let change: (more: Partial<StageProps>) => void = () => {};
function Holder({ initial }: { initial: Partial<StageProps> }) {
  const [more, setMore] = useState(initial);
  change = setMore;
  return <MappingStage {...props(more)} />;
}

async function show(more: Partial<StageProps>) {
  commands.set('basemaps_list', () => []);
  commands.set('basemap_cached_image', () => ({ dataUrl: picture }));
  host = document.createElement('div');
  root = await renderWithSession(
    <BaseMapsProvider>
      <Holder initial={more} />
    </BaseMapsProvider>,
    host,
  );
}
const rerender = (more: Partial<StageProps>) => act(async () => change(more));

const all = (testId: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${testId}"]`)];
const one = (testId: string) => host.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const frameSize = () => ({
  width: Number.parseFloat(one('phone-frame')!.style.width),
  height: Number.parseFloat(one('phone-frame')!.style.height),
});
const basePicture = () => host.querySelector<HTMLImageElement>(`img[src="${picture}"]`);

describe('the mapping stage', () => {
  it('a portrait base map in landscape shows the turned frame with the logo only; in portrait the picture and glyphs', async () => {
    const tall = { width: 1080, height: 2400 };
    await show({ message: message(), listedDims: tall });
    expect(frameSize()).toEqual({ width: 900, height: 405 });
    expect(frames.at(-1)).toEqual({ width: 900, height: 405 });
    expect(one('stage-logo')).not.toBeNull();
    expect(all('glyph')).toEqual([]);
    expect(basePicture()).toBeNull();
    expect(one('base-map-shade')).toBeNull();

    await rerender({ message: message(), listedDims: tall, orientation: 'portrait' });
    await vi.waitFor(() => expect(basePicture()).not.toBeNull());
    expect(frameSize()).toEqual({ width: 243, height: 540 });
    expect(frames.at(-1)).toEqual({ width: 243, height: 540 });
    expect(one('stage-logo')).toBeNull();
    expect(argsOf('basemap_cached_image')).toEqual([
      expect.objectContaining({ baseMapId: 'tall', variant: 'original' }),
    ]);
    expect(basePicture()!.style.objectFit).toBe('contain');
    expect(one('base-map-shade')!.style.background).toBe('rgba(0, 0, 0, 0.6)');
    // The active scene's glyphs, as the editor draws them, neither selected nor taking the pointer.
    expect(all('glyph').map((g) => g.dataset.mappingId)).toEqual(['a', 'b']);
    expect(all('glyph-text').map((t) => t.textContent)).toEqual(['A', 'B']);
    expect(all('glyph-selection')).toEqual([]);
    expect(all('glyph-disc').map((d) => d.style.pointerEvents)).toEqual(['none', 'none']);
  });

  it('without the active scene the first one is shown; mappings that name no type are left out', async () => {
    const stray = [{ id: 'x', position: { x: 1, y: 1 } }, null] as unknown as Scene['mappings'];
    const config = doc([scene('first', [tapOn('f', 'KEYCODE_F'), ...stray])]);
    await show({ message: message({ config, activeSceneId: 'gone', displayBaseMapId: null }) });
    expect(all('glyph').map((g) => g.dataset.mappingId)).toEqual(['f']);
    expect(one('stage-note')).toBeNull();
  });

  it.each([
    ['before the first message', 'Waiting for the editor…', null],
    [
      'without a base map and mappings',
      'No base map or mappings in this scene',
      message({ config: doc([scene('s', [])]), displayBaseMapId: null }),
    ],
    [
      'without any scene',
      'No base map or mappings in this scene',
      message({ config: doc([]), displayBaseMapId: null }),
    ],
    ['with a base map but no mappings', null, message({ config: doc([scene('s', [])]) })],
  ])('%s the stage says %j', async (_, text, given) => {
    await show({ message: given });
    expect(one('stage-note')?.textContent ?? null).toBe(text);
    expect(frameSize()).toEqual({ width: 900, height: 506.25 });
  });
});
