// @vitest-environment jsdom
// The base-map manager against the fake native side: the guide cards with their replacement, the scene's base
// maps, the upload and the inbox, each change handed over as a document.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useState } from 'react';
import type { Root } from 'react-dom/client';
import { createMapping } from '../../profileModel/create';
import type { ConfigDocument, GuideImage } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { BaseMapsProvider } from '../../providers/BaseMapsProvider';
import type { BaseMap } from '../../providers/baseMapRules';
import { argsOf, commands, resetBridge } from '../../testing/fakeBridge';
import { uploadedBaseMap } from '../../testing/baseMaps';
import { renderWithSession } from '../../testing/renderPage';
import { BaseMapManager } from './BaseMapManager';
import { contentHash } from './guideHash';

const maps: BaseMap[] = [
  { id: 'author', width: 1080, height: 2400, originalFilename: 'author.jpg', source: 'template_import' },
  { id: 'mine', width: 1080, height: 2400, originalFilename: 'mine.jpg', source: 'desktop_file' },
  { id: 'spare', width: 1920, height: 1080, originalFilename: 'spare.jpg', source: 'desktop_file' },
  { id: 'g-asset', width: 288, height: 640, originalFilename: 'guide-author.webp', source: 'guide_generated' },
];

const guideOn = (baseMapId: string, hash = 'f'.repeat(64)): GuideImage => ({
  id: 'guide-1',
  sourceBaseMapId: baseMapId,
  generatedFromBaseMapId: baseMapId,
  guideAssetId: 'g-asset',
  width: 288,
  height: 640,
  generatedAt: '2026-01-01T00:00:00.000Z',
  contentHash: hash,
});

const documentWith = (baseMapIds: string[], guideImages: GuideImage[] = []): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'Profile',
  channels: ['pad', 'keyboard', 'mouse'],
  scenes: [
    {
      id: 's1',
      name: 'Lobby',
      baseMapIds,
      defaultBaseMapId: baseMapIds[0] ?? null,
      mappings: [{ ...createMapping('Tap', { x: 30, y: 70 }, plainShortcut('KEYCODE_E')), id: 'm1' }],
      guideImages,
    },
  ],
});

let seen: { config: ConfigDocument; displayed: string | null; closed: number };
function Harness({ initial, comparison = false }: { initial: ConfigDocument; comparison?: boolean }) {
  const [config, setConfig] = useState(initial);
  const [displayed, setDisplayed] = useState<string | null>(null);
  const [closed, setClosed] = useState(0);
  seen = { config, displayed, closed };
  return (
    <BaseMapManager
      open
      onClose={() => setClosed((n) => n + 1)}
      config={config}
      sceneId="s1"
      onEdit={(change) => setConfig((old) => change(old) ?? old)}
      onUploadStart={() => (landed) => {
        if (!landed) return;
        setConfig((old) => landed.edit(old) ?? old);
        setDisplayed(landed.baseMapId);
      }}
      displayedId={displayed}
      onDisplay={setDisplayed}
      comparison={comparison}
    />
  );
}

let root: Root;
const host = document.createElement('div');
document.body.append(host);
const scrolled = vi.fn();

async function open(initial: ConfigDocument, comparison = false, listed: Promise<BaseMap[]> | BaseMap[] = maps) {
  commands.set('basemaps_list', async ({ args }) =>
    (args as { source?: string }).source === 'guide_generated' ? (await listed).slice(3) : listed,
  );
  commands.set('basemap_cached_image', () => ({
    dataUrl: 'data:image/png;base64,AAAA',
    mimeType: 'image/png',
    cacheHit: true,
  }));
  root = await renderWithSession(
    <BaseMapsProvider>
      <Harness initial={initial} comparison={comparison} />
    </BaseMapsProvider>,
    host,
  );
  if (listed === maps) await vi.waitFor(() => expect(host.querySelector('[data-basemap-id=spare]')).not.toBeNull());
}

const all = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)];
const one = (selector: string) => host.querySelector<HTMLElement>(selector)!;
const buttonIn = (scope: Element, label: string) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent === label)!;
const click = (element: Element) => act(async () => void (element as HTMLElement).click());
const scene = () => seen.config.scenes[0];

async function uploadThrough(zone: Element, ...names: string[]) {
  const input = zone.querySelector<HTMLInputElement>('[data-testid=dropzone-input]')!;
  const files = names.map((name) => new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' }));
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
}

beforeAll(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  Element.prototype.scrollIntoView = scrolled;
});

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
  scrolled.mockClear();
});

describe('BaseMapManager', () => {
  it("replaces the scene's base map through a guide card, which makes that guide a reference", async () => {
    const initial = documentWith(['author', 'spare']);
    initial.scenes[0].guideImages = [guideOn('author', await contentHash(initial.scenes[0], maps[0]))];
    await open(initial, true);
    expect(scrolled).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(one('[data-testid=guide-card]').dataset.status).toBe('latest'));
    expect(one('[data-testid=manager-scene] h4').textContent).toBe('Other base maps');
    expect(host.querySelector('[data-testid=guide-replace]')).toBeNull();

    await click(one('[data-testid=guide-replace-toggle]'));
    // Neither guides nor the guide's own base map are offered.
    const offered = all('[data-testid=guide-replace-grid] [data-testid=basemap-choice]').map(
      (b) => b.dataset.basemapId,
    );
    expect(offered).toEqual(['mine', 'spare']);
    await click(one('[data-testid=guide-replace-grid] [data-basemap-id=mine]'));

    expect(scene().baseMapIds).toEqual(['mine', 'spare']);
    expect(scene().defaultBaseMapId).toBe('mine');
    expect(scene().guideImages).toMatchObject([{ sourceBaseMapId: 'mine', generatedFromBaseMapId: 'author' }]);
    expect(seen.displayed).toBe('mine');
    expect(host.querySelector('[data-testid=guide-replace]')).toBeNull();
    await vi.waitFor(() => expect(one('[data-testid=guide-card]').dataset.status).toBe('reference'));
    expect(one('[data-testid=guide-reference-badge]').textContent).toBe('Reference (base map updated)');
  });

  it('replaces the base map with an upload from the guide card', async () => {
    commands.set('basemap_upload', () => uploadedBaseMap('fresh'));
    await open(documentWith(['author'], [guideOn('author')]));
    expect(scrolled).not.toHaveBeenCalled();
    await click(one('[data-testid=guide-replace-toggle]'));
    await uploadThrough(one('[data-testid=guide-replace]'), 'fresh.png');
    await vi.waitFor(() => expect(scene().baseMapIds).toEqual(['fresh']));
    expect(argsOf('basemap_upload')).toMatchObject([{ filename: 'fresh.png', source: 'desktop_file' }]);
    expect(scene().guideImages?.[0].sourceBaseMapId).toBe('fresh');
    expect(seen.displayed).toBe('fresh');
  });

  it('tells when the base map of a guide is not known', async () => {
    await open(documentWith(['gone'], [guideOn('gone')]));
    expect(one('[data-testid=guide-base-unavailable]').textContent).toBe('Base map image unavailable');
  });

  it("manages the scene's base maps: default, show, remove, and adding from the inbox or an upload", async () => {
    commands.set('basemap_upload', () => uploadedBaseMap('up', { width: 720, height: 1600 }));
    await open(documentWith(['author', 'mine']));
    const rows = () => all('[data-testid=scene-basemap]');
    expect(one('[data-testid=manager-scene] h4').textContent).toBe('In this scene');
    expect(rows().map((r) => r.textContent?.includes('DEFAULT'))).toEqual([true, false]);
    // The inbox offers what is neither a guide nor in the scene.
    expect(all('[data-testid=inbox-grid] [data-testid=basemap-choice]').map((b) => b.dataset.basemapId)).toEqual([
      'spare',
    ]);
    // Each thumbnail is named: its file, or its size without one.
    const spare = one('[data-testid=inbox-grid] [data-basemap-id=spare]');
    expect(spare.getAttribute('aria-label')).toBe('spare.jpg · 1920×1080');
    expect(spare.querySelector('[data-testid=basemap-choice-name]')?.textContent).toBe('spare.jpg');

    await click(buttonIn(rows()[1], 'Set default'));
    expect(scene().defaultBaseMapId).toBe('mine');
    await click(buttonIn(rows()[0], 'Show'));
    expect(seen.displayed).toBe('author');
    await click(buttonIn(rows()[1], 'Remove'));
    expect([scene().baseMapIds, scene().defaultBaseMapId]).toEqual([['author'], 'author']);

    await click(one('[data-testid=inbox-grid] [data-basemap-id=spare]'));
    expect([scene().baseMapIds, seen.displayed]).toEqual([['author', 'spare'], 'spare']);
    await uploadThrough(one('[data-testid=manager-upload]'), 'up.png');
    await vi.waitFor(() => expect(scene().baseMapIds).toEqual(['author', 'spare', 'up']));
    expect(seen.displayed).toBe('up');

    for (const id of ['author', 'spare', 'up'])
      await click(buttonIn(one(`[data-testid=scene-basemap][data-basemap-id=${id}]`), 'Remove'));
    expect(one('[data-testid=manager-scene]').textContent).toContain('No base maps in this scene yet.');
  });

  it('says why the inbox offers nothing: it is empty, or all of it is in the scene; nothing while it loads', async () => {
    const cases: [string, string[], BaseMap[], string][] = [
      ['an empty inbox', ['author'], [], 'The inbox is empty.'],
      ['all in the scene', ['author', 'mine', 'spare'], maps, 'Every base map in the inbox is in this scene already.'],
    ];
    for (const [i, [name, inScene, listed, said]] of cases.entries()) {
      if (i > 0) await act(async () => root.unmount());
      let answer!: (list: BaseMap[]) => void;
      await open(documentWith(inScene), false, new Promise((resolve) => (answer = resolve)));
      expect(host.querySelector('[data-testid=inbox-none]'), `${name}: while loading`).toBeNull();
      await act(async () => answer(listed));
      await vi.waitFor(() => expect(one('[data-testid=inbox-none]').textContent, name).toContain(said));
      expect(host.querySelector('[data-testid=inbox-grid]'), name).toBeNull();
    }
  });

  it('adds every one of several uploads that finish together', async () => {
    commands.set('basemap_upload', ({ args }) => {
      const id = String((args as { filename: string }).filename).replace('.png', '');
      return uploadedBaseMap(id, { width: 720, height: 1600 });
    });
    await open(documentWith([]));
    await uploadThrough(one('[data-testid=manager-upload]'), 'one.png', 'two.png');
    await vi.waitFor(() => expect(scene().baseMapIds).toEqual(['one', 'two']));
  });

  it('enlarges a base map or a guide beside its base map, and Escape closes only the enlarged view', async () => {
    await open(documentWith(['author'], [guideOn('author')]));
    await click(one('[data-testid=scene-basemap] [role=button]'));
    expect(one('[data-testid=enlarged-view]').dataset.kind).toBe('single');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(host.querySelector('[data-testid=enlarged-view]')).toBeNull();
    expect(seen.closed).toBe(0);

    await click(buttonIn(one('[data-testid=guide-card]'), 'Click to enlarge'));
    expect(one('[data-testid=enlarged-view]').dataset.kind).toBe('compare');
    expect(host.textContent).toContain('Compare: author layout / your base map');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(seen.closed).toBe(1);
  });
});
