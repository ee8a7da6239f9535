// @vitest-environment jsdom
// The guide toolbar, the footer's base-map selector and the displayed base map as the editor shows them for a scene.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useState, type ReactNode } from 'react';
import type { Root } from 'react-dom/client';
import { createMapping } from '../../profileModel/create';
import type { ConfigDocument, GuideImage, Scene } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { BaseMapsProvider } from '../../providers/BaseMapsProvider';
import { argsOf, commands, resetBridge } from '../../testing/fakeBridge';
import { renderWithSession } from '../../testing/renderPage';
import { BaseMapSelector } from './BaseMapSelector';
import { GuideToolbar, hoverCardDelayMs } from './GuideToolbar';
import type { DisplayChoices } from './sceneBaseMap';
import { useDisplayedBaseMap } from './useDisplayedBaseMap';

const guide = (id: string, sourceBaseMapId: string) =>
  ({ id, sourceBaseMapId, generatedFromBaseMapId: sourceBaseMapId, guideAssetId: `asset-${id}` }) as GuideImage;
const scene = (id: string, baseMapIds: string[], keys: number, guideImages: GuideImage[] = []): Scene => ({
  id,
  name: id,
  baseMapIds,
  defaultBaseMapId: baseMapIds[1] ?? baseMapIds[0] ?? null,
  mappings: Array.from({ length: keys }, (_, i) => ({
    ...createMapping('Tap', { x: 50, y: 50 }, plainShortcut('KEYCODE_E')),
    id: `${id}-${i}`,
  })),
  guideImages,
});
const documentOf = (...scenes: Scene[]) => ({ scenes }) as ConfigDocument;

let root: Root;
const host = document.createElement('div');
document.body.append(host);

async function render(tree: ReactNode) {
  commands.set('basemaps_list', () => [
    { id: 'b1', width: 1080, height: 2400, originalFilename: 'lobby.jpg' },
    { id: 'b2', width: 1920, height: 1080, originalFilename: '' },
  ]);
  commands.set('basemap_cached_image', ({ args }) => {
    const { baseMapId, variant } = args as { baseMapId: string; variant: string };
    return { dataUrl: `data:image/png;base64,${baseMapId}-${variant}` };
  });
  root = await renderWithSession(<BaseMapsProvider>{tree}</BaseMapsProvider>, host);
}

const one = (selector: string) => host.querySelector<HTMLElement>(selector);
const buttonOf = (testId: string) => one(`[data-testid=${testId}]`) as HTMLButtonElement;

beforeAll(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));

afterEach(async () => {
  vi.useRealTimers();
  await act(async () => root.unmount());
  resetBridge();
});

describe('GuideToolbar', () => {
  it.each([
    [
      'no scene can have a guide',
      documentOf(scene('s', ['b1'], 0), scene('t', [], 2)),
      'No guide images yet',
      true,
      'Generate guide',
      true,
    ],
    [
      'another scene can have one',
      documentOf(scene('s', [], 0), scene('t', ['b1'], 1)),
      'No guide images yet',
      true,
      'Generate guide',
      false,
    ],
    [
      'the scene has guides',
      documentOf(scene('s', ['b1'], 1, [guide('g1', 'b1'), guide('g2', 'b2')])),
      'Guide images · 2',
      false,
      'Update guide',
      false,
    ],
  ])('when %s', async (_, config, summary, viewDisabled, generate, generateDisabled) => {
    const onViewGuide = vi.fn();
    const onGenerate = vi.fn();
    await render(<GuideToolbar config={config} sceneId="s" onViewGuide={onViewGuide} onGenerate={onGenerate} />);
    expect(one('[data-testid=guide-summary]')?.textContent).toBe(summary);
    expect(buttonOf('guide-view').disabled).toBe(viewDisabled);
    expect(buttonOf('guide-view').parentElement?.title).toBe(viewDisabled ? 'No guide images for this scene yet' : '');
    expect([buttonOf('guide-generate').textContent, buttonOf('guide-generate').disabled]).toEqual([
      generate,
      generateDisabled,
    ]);
    expect(buttonOf('guide-generate').parentElement?.title).toBe(
      generateDisabled ? 'Add a base map and a key first' : '',
    );
    await act(async () => {
      buttonOf('guide-view').click();
      buttonOf('guide-generate').click();
    });
    expect([onViewGuide.mock.calls.length, onGenerate.mock.calls.length]).toEqual([
      viewDisabled ? 0 : 1,
      generateDisabled ? 0 : 1,
    ]);
  });

  it("shows the main guide after hovering 120 ms, the one on the scene's default base map", async () => {
    const config = documentOf(scene('s', ['b1', 'b2'], 1, [guide('g1', 'b1'), guide('g2', 'b2')]));
    await render(<GuideToolbar config={config} sceneId="s" onViewGuide={() => {}} onGenerate={() => {}} />);
    vi.useFakeTimers();
    const wrapper = buttonOf('guide-view').parentElement!;
    await act(async () => void wrapper.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    await act(async () => void vi.advanceTimersByTime(hoverCardDelayMs - 1));
    expect(one('[data-testid=guide-hover-card]')).toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(one('[data-testid=guide-hover-card]')).not.toBeNull();
    expect(argsOf('basemap_cached_image').map((a) => a?.baseMapId)).toEqual(['asset-g2']);
    await act(async () => void wrapper.dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    expect(one('[data-testid=guide-hover-card]')).toBeNull();
  });
});

describe('BaseMapSelector', () => {
  it("shows the displayed map's size, offers the scene's maps by label and opens the manager", async () => {
    const onDisplay = vi.fn();
    const onManage = vi.fn();
    await render(
      <BaseMapSelector
        scene={scene('s', ['b1', 'b2', 'unknown-map-id'], 0)}
        displayedId="b1"
        onDisplay={onDisplay}
        onManage={onManage}
      />,
    );
    await vi.waitFor(() => expect(one('[data-testid=basemap-size]')?.textContent).toBe('1080×2400'));
    const select = one('[data-testid=basemap-select]') as HTMLSelectElement;
    // A base map the loaded list lacks was deleted: said in words rather than by a piece of its id.
    expect([...select.options].map((o) => o.textContent)).toEqual(['lobby.jpg', '1920×1080', 'Base map deleted']);
    await act(async () => {
      select.value = 'b2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onDisplay).toHaveBeenCalledWith('b2');
    await act(async () =>
      [...host.querySelectorAll('button')].find((b) => b.textContent === 'Manage base maps')!.click(),
    );
    expect(onManage).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a scene without base maps', scene('s', [], 0), 'No base map', false],
    ['no scene', null, 'No base map', true],
  ])('with %s', async (_, given, text, manageDisabled) => {
    await render(<BaseMapSelector scene={given} displayedId={null} onDisplay={() => {}} onManage={() => {}} />);
    expect(host.textContent).toContain(text);
    const manage = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Manage base maps')!;
    expect(manage.disabled).toBe(manageDisabled);
  });
});

describe('useDisplayedBaseMap', () => {
  let shown: ReturnType<typeof useDisplayedBaseMap>;
  let choose: (choices: DisplayChoices) => void;
  function Probe({ given, initial }: { given: Scene | null; initial: DisplayChoices }) {
    const [choices, setChoices] = useState(initial);
    choose = setChoices;
    shown = useDisplayedBaseMap(given, choices);
    return null;
  }

  it("gives the displayed map's size and, once loaded, its original picture", async () => {
    await render(<Probe given={scene('s', ['b1', 'b2'], 0)} initial={{ s: 'b1' }} />);
    await vi.waitFor(() => expect(shown?.imageUrl).toBe('data:image/png;base64,b1-original'));
    expect(shown).toMatchObject({ id: 'b1', width: 1080, height: 2400 });
    // Back to the scene's default, whose picture replaces the other's.
    await act(async () => choose({}));
    expect(shown).toMatchObject({ id: 'b2', width: 1920, height: 1080 });
    await vi.waitFor(() => expect(shown?.imageUrl).toBe('data:image/png;base64,b2-original'));
  });

  it('gives none for a scene without base maps', async () => {
    await render(<Probe given={scene('s', [], 0)} initial={{}} />);
    expect(shown).toBeNull();
  });
});
