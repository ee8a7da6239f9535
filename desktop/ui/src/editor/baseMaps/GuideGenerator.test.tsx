// @vitest-environment jsdom
// The guide generator with a bake of the test's own: its steps, the tasks one after another, each guide handed to
// the editor at once, failures with their retry.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useEffect, useRef, useState } from 'react';
import type { Root } from 'react-dom/client';
import { createMapping } from '../../profileModel/create';
import type { ConfigDocument, GuideImage, Scene } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { BaseMapsProvider, useBaseMaps } from '../../providers/BaseMapsProvider';
import type { BaseMap } from '../../providers/baseMapRules';
import { commands, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import type { BakedGuide } from './bakeGuide';
import { GuideGenerator } from './GuideGenerator';
import type { GuideBaker } from './useGuideBaker';

const maps: BaseMap[] = ['a1', 'a2', 'c1'].map((id) => ({
  id,
  width: 1080,
  height: 2400,
  originalFilename: `${id}.jpg`,
}));

const guideOn = (baseMapId: string, id = `old-${baseMapId}`) =>
  ({ id, sourceBaseMapId: baseMapId, generatedFromBaseMapId: baseMapId }) as GuideImage;
const scene = (
  id: string,
  name: string,
  baseMapIds: string[],
  keys: number,
  guideImages: GuideImage[] = [],
): Scene => ({
  id,
  name,
  baseMapIds,
  defaultBaseMapId: baseMapIds[0] ?? null,
  mappings: Array.from({ length: keys }, (_, i) => ({
    ...createMapping('Tap', { x: 50, y: 50 }, plainShortcut('KEYCODE_E')),
    id: `${id}-${i}`,
  })),
  guideImages,
});
const documentOf = (...scenes: Scene[]): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'P',
  channels: ['pad'],
  scenes,
});

// Each bake waits until the test settles it: with a guide (over budget or not) or a failure.
interface Pending {
  baseMapId: string;
  settle: (outcome: 'ok' | 'warn' | 'fail') => void;
}
let pending: Pending[] = [];
const bake = vi.fn<GuideBaker>(
  (_scene, baseMap) =>
    new Promise<BakedGuide>((resolve, reject) =>
      pending.push({
        baseMapId: baseMap.id,
        settle: (outcome) =>
          outcome === 'fail'
            ? reject({ code: 'basemap_upload_failed' })
            : resolve({ guide: { ...guideOn(baseMap.id, `new-${baseMap.id}`) }, overBudget: outcome === 'warn' }),
      }),
    ),
);

let seen: { config: ConfigDocument; handed: number; setOpen: (open: boolean) => void };
function Harness({
  initial,
  sceneId,
  staleEditor,
}: {
  initial: ConfigDocument;
  sceneId: string;
  staleEditor: boolean;
}) {
  const [config, setConfig] = useState(initial);
  // Opened once the base maps are listed, as in the editor.
  const [open, setOpen] = useState(false);
  const { status } = useBaseMaps();
  useEffect(() => setOpen(status === 'ready'), [status]);
  const [handed, setHanded] = useState(0);
  const current = useRef(config);
  // A lagging editor keeps answering the document it had when the run began.
  if (!staleEditor) current.current = config;
  seen = { config, handed, setOpen };
  return (
    <GuideGenerator
      open={open}
      onClose={() => setOpen(false)}
      config={config}
      sceneId={sceneId}
      getConfig={() => current.current}
      onConfig={(next) => {
        setConfig(next);
        setHanded((n) => n + 1);
      }}
      bake={bake}
    />
  );
}

let root: Root;
const host = document.createElement('div');
document.body.append(host);

async function open(initial: ConfigDocument, sceneId: string, staleEditor = false) {
  commands.set('basemaps_list', () => maps);
  root = await renderWithSession(
    <BaseMapsProvider>
      <Harness initial={initial} sceneId={sceneId} staleEditor={staleEditor} />
    </BaseMapsProvider>,
    host,
  );
  await vi.waitFor(() => expect(step()).toBeDefined());
}

const one = (selector: string) => host.querySelector<HTMLElement>(selector);
const step = () => one('[data-testid=guide-generator]')?.dataset.step;
const button = (label: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === label)!;
const press = (label: string) => act(async () => button(label).click());
const tasks = () =>
  [...host.querySelectorAll<HTMLElement>('[data-testid=generation-task]')].map((li) => [
    li.textContent,
    li.dataset.status,
  ]);
const heading = () => one('[data-testid=generator-heading]')?.textContent;
async function settleNext(baseMapId: string, outcome: 'ok' | 'warn' | 'fail') {
  await vi.waitFor(() => expect(pending.map((p) => p.baseMapId)).toEqual([baseMapId]));
  const next = pending.shift()!;
  await act(async () => next.settle(outcome));
}
const guidesOf = (sceneIndex: number) => (seen.config.scenes[sceneIndex].guideImages ?? []).map((g) => g.id);

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
  bake.mockClear();
  pending = [];
});

describe('GuideGenerator', () => {
  it('opens a one-scene profile with guides on the confirm step, which Cancel asks again', async () => {
    await open(documentOf(scene('s', 'Lobby', ['a1'], 1, [guideOn('a1')])), 's');
    expect(step()).toBe('confirm');
    expect(host.textContent).toContain('Regenerate guide images?');
    await press('Cancel');
    expect(step()).toBe('confirm');
    await press('Regenerate');
    expect(step()).toBe('running');
    await settleNext('a1', 'ok');
    // The new guide took the place of the old one for the same base map.
    expect(guidesOf(0)).toEqual(['new-a1']);
    expect(heading()).toBe('Done — 1 generated, 0 failed');
  });

  it('starts a one-scene profile without guides at once', async () => {
    await open(documentOf(scene('s', 'Lobby', ['a1'], 1)), 's');
    expect(step()).toBe('running');
    expect(bake).toHaveBeenCalledTimes(1);
  });

  it('lists the scenes "All scenes" leaves out, and starts there when the current scene cannot be used', async () => {
    const doc = documentOf(
      scene('a', 'Alpha', ['a1'], 1),
      scene('b', 'Bravo', [], 2),
      scene('c', 'Charlie', ['c1'], 0),
    );
    await open(doc, 'b');
    expect(step()).toBe('setup');
    const current = one('[data-testid=scope-current]') as HTMLInputElement;
    expect([current.disabled, (one('[data-testid=scope-all]') as HTMLInputElement).checked]).toEqual([true, true]);
    expect(host.textContent).toContain('This scene needs a base map and a key');
    expect([...host.querySelectorAll('[data-testid=skipped-scene]')].map((li) => li.textContent)).toEqual([
      'Skipped: Bravo (no base map)',
      'Skipped: Charlie (no key)',
    ]);
    expect(button('Generate').disabled).toBe(false);
  });

  it('runs the tasks one after another, handing each guide over at once, and retries a failed one', async () => {
    const doc = documentOf(scene('a', 'Alpha', ['a1', 'a2'], 1), scene('c', 'Charlie', ['c1'], 1));
    await open(doc, 'a', true);
    await act(async () => (one('[data-testid=scope-all]') as HTMLInputElement).click());
    await press('Generate');
    expect(tasks()).toEqual([
      ['Alpha · a1.jpgGenerating…', 'running'],
      ['Alpha · a2.jpgPending', 'pending'],
      ['Charlie · c1.jpgPending', 'pending'],
    ]);
    expect(heading()).toBe('Generating 0/3…');
    expect(button('Close').disabled).toBe(true);

    await settleNext('a1', 'warn');
    expect(seen.handed).toBe(1);
    await settleNext('a2', 'fail');
    expect(heading()).toBe('Generating 2/3…');
    await settleNext('c1', 'ok');
    expect(tasks()).toEqual([
      ['Alpha · a1.jpglarge fileDone', 'done'],
      ['Alpha · a2.jpgFailedRetry', 'error'],
      ['Charlie · c1.jpgDone', 'done'],
    ]);
    expect(heading()).toBe('Done — 2 generated, 1 failed');
    expect(button('Close').disabled).toBe(false);

    await press('Retry');
    await settleNext('a2', 'ok');
    expect(heading()).toBe('Done — 3 generated, 0 failed');
    // Every guide is in the document, though the editor kept answering the one from before the run.
    expect([guidesOf(0), guidesOf(1)]).toEqual([['new-a1', 'new-a2'], ['new-c1']]);
    expect(seen.handed).toBe(3);
  });

  it('starts from the set-up again when opened again', async () => {
    await open(documentOf(scene('a', 'Alpha', ['a1'], 1), scene('c', 'Charlie', ['c1'], 1)), 'a');
    await press('Generate');
    await settleNext('a1', 'ok');
    await press('Close');
    expect(step()).toBeUndefined();
    await act(async () => seen.setOpen(true));
    expect(step()).toBe('setup');
    expect((one('[data-testid=scope-current]') as HTMLInputElement).checked).toBe(true);
  });
});
