// @vitest-environment jsdom
// The editor page inside the main page's providers, against a fake native side: loading, the rules that keep a
// profile from being saved, scene deletion, and saving with the cloud's version check.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useEffect } from 'react';
import { createMapping } from '../../profileModel/create';
import type { ConfigDocument, Mapping, Scene } from '../../profileModel/document';
import { plainShortcut } from '../../profileModel/shortcut';
import { MainStates } from '../../providers/MainStates';
import { useNavigation } from '../../providers/NavigationProvider';
import { argsOf, commands, resetBridge } from '../../testing/fakeBridge';
import { uploadedBaseMap } from '../../testing/baseMaps';
import { later } from '../../testing/later';
import { renderWithSession } from '../../testing/renderPage';
import { MappingEditorView } from './MappingEditorView';

const tap = (id: string, key: string): Mapping => ({
  ...createMapping('Tap', { x: 20, y: 30 }, plainShortcut(key)),
  id,
});
const aim = (id: string, key: string): Mapping => ({
  ...createMapping('Aiming', { x: 60, y: 60 }, plainShortcut(key)),
  id,
});

const sceneOf = (id: string, mappings: Mapping[] = []): Scene => ({
  id,
  name: `Scene ${id}`,
  baseMapIds: [],
  defaultBaseMapId: null,
  mappings,
});
const doc = (scenes: Scene[], name = 'Tank'): ConfigDocument => ({
  schemaVersion: '1.0',
  profileId: 'p1',
  name,
  channels: ['pad', 'keyboard', 'mouse'],
  scenes,
});
const profile = (configData: ConfigDocument | null, currentVersion = 3) => ({
  id: 'p1',
  name: 'Tank',
  channels: ['pad', 'keyboard', 'mouse'],
  currentVersion,
  configData,
});

let navigation: ReturnType<typeof useNavigation>;
function OpenEditor() {
  const nav = useNavigation();
  navigation = nav;
  const { openEditor } = nav;
  useEffect(() => openEditor('p1', 'library'), [openEditor]);
  return nav.view === 'editor' ? <MappingEditorView /> : <div data-testid="left-editor" />;
}

let host: HTMLDivElement;
async function openWith(answers: Array<() => unknown>, baseMaps: unknown[] = [], listed: unknown[] = []) {
  commands.set('profiles_list', () => listed);
  commands.set('unsaved_edits_keep', () => null);
  commands.set('unsaved_edits_drop', () => null);
  commands.set('basemaps_list', ({ args }) => ((args as { source?: string }).source ? [] : baseMaps));
  let call = 0;
  commands.set('profile_get', () => answers[Math.min(call++, answers.length - 1)]());
  host = document.createElement('div');
  document.body.append(host);
  await renderWithSession(
    <MainStates>
      <OpenEditor />
    </MainStates>,
    host,
  );
}

const byTestId = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const allByTestId = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const button = (id: string) => byTestId(id) as HTMLButtonElement;
const ready = () => vi.waitFor(() => expect(byTestId('editor-topbar')).not.toBeNull());
const click = (element: HTMLElement | null) => act(async () => element?.click());
const buttonText = (text: string) =>
  [...host.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === text)!;
const type = (input: HTMLInputElement, text: string) =>
  act(async () => {
    input.focus();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

beforeAll(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  // The main window at its large size, where the scene tree stands beside the canvas.
  Object.defineProperty(window, 'innerWidth', { value: 1280, configurable: true, writable: true });
  // jsdom lays nothing out: the canvas area gets a size so its frame is drawn.
  const measured = HTMLElement.prototype.getBoundingClientRect;
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (this.dataset.testid !== 'editor-canvas') return measured.call(this);
    return {
      left: 0,
      top: 0,
      x: 0,
      y: 0,
      width: 1000,
      height: 600,
      right: 1000,
      bottom: 600,
      toJSON: () => ({}),
    } as DOMRect;
  };
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

afterEach(() => {
  host?.remove();
  localStorage.clear();
  resetBridge();
});

// The profile the edits were kept as: the document the editor sent to be created, stored as p2 at its first version.
const createdProfile = () => ({
  ...profile((argsOf('profile_create')[0] as { config: ConfigDocument }).config, 1),
  id: 'p2',
});

describe('mapping editor page', () => {
  it('says which stored mappings it could not read and that saving leaves them out', async () => {
    const stored = doc([
      { ...sceneOf('a', [tap('m1', 'KeyQ')]), mappings: [tap('m1', 'KeyQ'), { type: 'tap', key: 'KeyF' } as never] },
    ]);
    await openWith([() => profile(stored)]);
    await ready();
    expect(byTestId('editor-unreadable')?.textContent).toBe(
      '1 mapping could not be read and will be left out when you save: scene “Scene a”, mapping 2.',
    );
  });

  it('a profile without configuration data opens with no scenes and "Add key" disabled until a scene is added', async () => {
    await openWith([() => profile(null)]);
    await ready();
    expect(allByTestId('tree-scene')).toHaveLength(0);
    expect(button('editor-add').disabled).toBe(true);
    expect(byTestId('canvas-empty')?.textContent).toBe('Add a scene to begin.');
    expect(byTestId('editor-version')?.textContent).toBe('v3');
    expect(byTestId('editor-unsaved')).toBeNull();
    expect(button('editor-save').disabled).toBe(true);

    await click(byTestId('scene-add'));
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Scene 1']);
    expect(button('editor-add').disabled).toBe(false);
    expect(byTestId('editor-unsaved')?.textContent).toBe('UNSAVED');
    expect(button('editor-save').disabled).toBe(false);
  });

  it('two conflicting mappings count 2 in "need fixing", mark the scene and keep Save disabled', async () => {
    const conflicting = doc([
      sceneOf('a', [aim('aim', 'BUTTON_SECONDARY'), tap('tap', 'BUTTON_SECONDARY')]),
      sceneOf('b'),
    ]);
    await openWith([() => profile(conflicting)]);
    await ready();
    expect(byTestId('editor-invalid')?.textContent).toBe('2 need fixing');
    const warning = host.querySelector('[data-scene-id="a"] [data-testid="tree-scene-warning"]');
    expect(warning?.getAttribute('title')).toBe('CONFLICTS');
    // An edit makes the profile dirty, and Save still stays off.
    await click(byTestId('scene-add'));
    expect(byTestId('editor-unsaved')).not.toBeNull();
    expect(button('editor-save').disabled).toBe(true);

    // The conflict's way out: removing the other mapping leaves nothing to fix.
    await click(host.querySelector<HTMLElement>('[data-mapping-id="tap"]'));
    expect(byTestId('mapping-conflicts')?.textContent).toContain(
      'RMB is already bound by 1 other mapping in this scene.',
    );
    await click(
      [...host.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Remove the other mapping')!,
    );
    expect(byTestId('editor-invalid')).toBeNull();
    expect(host.querySelector('[data-mapping-id="aim"]')).toBeNull();
    expect(button('editor-save').disabled).toBe(false);
  });

  it('offers no way to delete the last scene; deleting the selected one of two selects the other', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    await ready();
    await click(host.querySelector<HTMLElement>('[data-scene-id="a"] [role="treeitem"]'));
    expect(byTestId('scene-delete')).toBeNull();
    expect(byTestId('scene-inspector-delete')).toBeNull();

    await click(byTestId('scene-duplicate'));
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Scene a', 'Scene a (copy)']);
    expect(allByTestId('scene-delete')).toHaveLength(2);
    // The copy is selected; deleting it from the inspector selects the first scene.
    expect((byTestId('scene-name') as HTMLInputElement).value).toBe('Scene a (copy)');
    await click(byTestId('scene-inspector-delete'));
    expect(allByTestId('tree-scene')).toHaveLength(1);
    expect((byTestId('scene-name') as HTMLInputElement).value).toBe('Scene a');
  });

  it('saves the edited document on its base version, then stands on the version the cloud answers', async () => {
    // The library's active profile is another one than the editor's: the save goes to the profile open here.
    localStorage.setItem('tovix.activeProfileId.anonymous:anon-1', 'p0');
    await openWith([() => profile(doc([sceneOf('a')]))], [], [{ ...profile(null), id: 'p0', name: 'Other' }]);
    await vi.waitFor(() => expect(localStorage.getItem('tovix.activeProfileId.anonymous:anon-1')).toBe('p0'));
    commands.set('profile_save', ({ args }) => {
      const { config } = args as { config: ConfigDocument };
      return { ...profile(config, 4) };
    });
    await ready();
    await click(host.querySelector<HTMLElement>('[data-scene-id="a"] [role="treeitem"]'));
    await type(byTestId('scene-name') as HTMLInputElement, 'Lobby');
    // Kept beside the program while unsaved, for an end the person does not choose.
    const lastKept = () => {
      const kept = argsOf('unsaved_edits_keep') as Array<{ profileId: string; edits: string }>;
      const last = kept[kept.length - 1];
      return last ? [last.profileId, JSON.parse(last.edits).config.scenes[0].name] : null;
    };
    await vi.waitFor(() => expect(lastKept()).toEqual(['p1', 'Lobby']));
    const dropsBefore = argsOf('unsaved_edits_drop').length;
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    await vi.waitFor(() => expect(argsOf('unsaved_edits_drop').slice(dropsBefore)).toEqual([{ profileId: 'p1' }]));
    const [sent] = argsOf('profile_save') as Array<{ profileId: string; baseVersion: number; config: ConfigDocument }>;
    expect([sent.profileId, sent.baseVersion, sent.config.scenes[0].name]).toEqual(['p1', 3, 'Lobby']);
    expect(byTestId('editor-unsaved')).toBeNull();
    expect(button('editor-save').disabled).toBe(true);
    expect(localStorage.getItem('tovix.activeProfileId.anonymous:anon-1')).toBe('p1');
  });

  // The editor forgives: a delete, a rename and a drag come back with Ctrl+Z and go again with Ctrl+Shift+Z, back to
  // the loaded document the profile is no longer unsaved; Ctrl+S saves as the button does; a text field keeps its own undo.
  it('undoes and redoes the edits since the load with Ctrl+Z and Ctrl+Shift+Z, and saves with Ctrl+S', async () => {
    await openWith([() => profile(doc([sceneOf('a', [tap('t1', 'KeyQ'), tap('t2', 'KeyW')])]))]);
    commands.set('profile_save', ({ args }) => ({ ...profile((args as { config: ConfigDocument }).config, 4) }));
    await ready();
    const key = (code: string, more: KeyboardEventInit = {}, target: EventTarget = window) =>
      act(
        async () =>
          void target.dispatchEvent(
            new KeyboardEvent('keydown', {
              code,
              key: code.slice(3).toLowerCase(),
              ctrlKey: true,
              bubbles: true,
              cancelable: true,
              ...more,
            }),
          ),
      );
    const mappings = () => allByTestId('tree-mapping').length;
    await click(allByTestId('tree-mapping')[0]);
    await click(byTestId('mapping-delete'));
    expect(mappings()).toBe(1);
    expect(byTestId('editor-unsaved')).not.toBeNull();
    await key('KeyZ');
    expect(mappings()).toBe(2);
    expect(byTestId('editor-unsaved')).toBeNull();
    await key('KeyZ', { shiftKey: true });
    expect(mappings()).toBe(1);
    await key('KeyY');
    expect(mappings()).toBe(1);
    await key('KeyZ');
    await key('KeyY');
    expect(mappings()).toBe(1);

    // In a text field Ctrl+Z is the field's own; the document keeps the rename.
    await click(host.querySelector<HTMLElement>('[data-scene-id="a"] [role="treeitem"]'));
    const name = byTestId('scene-name') as HTMLInputElement;
    await type(name, 'Lobby');
    await key('KeyZ', {}, name);
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Lobby']);

    const event = new KeyboardEvent('keydown', {
      code: 'KeyS',
      key: 's',
      ctrlKey: true,
      bubbles: true,
      cancelable: true,
    });
    await act(async () => void window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    const sent = (argsOf('profile_save') as Array<{ config: ConfigDocument }>).at(-1)!;
    expect([sent.config.scenes[0].name, sent.config.scenes[0].mappings.length]).toEqual(['Lobby', 1]);
    // Undo goes on after the save, into edits the cloud now holds: unsaved again.
    await key('KeyZ');
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Scene a']);
    expect(byTestId('editor-unsaved')).not.toBeNull();
  });

  it('folds the scene tree into a rail in a small window, and its button lays the tree over the canvas', async () => {
    window.innerWidth = 1024;
    try {
      await openWith([() => profile(doc([sceneOf('a', [tap('t1', 'KeyQ')])]))]);
      await ready();
      expect(byTestId('scene-tree')).toBeNull();
      await click(byTestId('scene-tree-toggle'));
      expect(allByTestId('tree-mapping')).toHaveLength(1);
      await act(async () => {
        window.innerWidth = 1280;
        window.dispatchEvent(new Event('resize'));
      });
      expect(byTestId('scene-tree-rail')).toBeNull();
      expect(byTestId('scene-tree')).not.toBeNull();
    } finally {
      window.innerWidth = 1280;
    }
  });

  // A scene whose base map was deleted elsewhere: the footer says so in words and leads to another, and the frame
  // keeps the profile's own orientation.
  it('names a deleted base map in words, offers to pick another, and keeps a portrait profile portrait', async () => {
    const lost = { ...sceneOf('a', [tap('t1', 'KeyQ')]), baseMapIds: ['bm_2833d'], defaultBaseMapId: 'bm_2833d' };
    await openWith(
      [() => profile({ ...doc([lost]), globalSettings: { screenOrientation: 'portrait' } } as ConfigDocument)],
      [],
    );
    await ready();
    await vi.waitFor(() => expect(byTestId('basemap-deleted')?.textContent).toBe('Base map deleted'));
    expect(byTestId('editor-footer')?.textContent).not.toContain('bm_2833d');
    // Said once: no choice whose only entry is the loss.
    expect(byTestId('editor-footer')?.textContent?.split('Base map deleted')).toHaveLength(2);
    expect(byTestId('basemap-select')).toBeNull();
    const frame = byTestId('canvas-frame')!;
    expect(parseFloat(frame.style.width)).toBeLessThan(parseFloat(frame.style.height));
    await click(byTestId('basemap-pick-another'));
    await vi.waitFor(() => expect(host.querySelector('[role=dialog]')).not.toBeNull());
    // The manager names it so too.
    expect(host.querySelector('[data-testid=scene-basemap]')?.textContent).toContain('Base map deleted');
    expect(host.querySelector('[role=dialog]')?.textContent).not.toContain('bm_2833d');
  });

  it('a save refused for its version shows the banner and keeps the edits until "Reload latest" loads the other version', async () => {
    const theirs = doc([sceneOf('a'), sceneOf('z')], 'Saved elsewhere');
    await openWith([() => profile(doc([sceneOf('a')])), () => profile(theirs, 5)]);
    commands.set('profile_save', () => Promise.reject({ code: 'version_conflict' }));
    await ready();
    await click(host.querySelector<HTMLElement>('[data-scene-id="a"] [role="treeitem"]'));
    await type(byTestId('scene-name') as HTMLInputElement, 'Mine');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-conflict')).not.toBeNull());
    expect(byTestId('editor-conflict')?.textContent).toContain('This profile changed elsewhere.');
    expect(byTestId('editor-save-error')).toBeNull();
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Mine']);
    expect(byTestId('editor-unsaved')).not.toBeNull();

    await click(byTestId('editor-reload'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v5'));
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Scene a', 'Scene z']);
    expect(byTestId('editor-profile-name')?.textContent).toBe('Saved elsewhere');
    expect([byTestId('editor-conflict'), byTestId('editor-unsaved')]).toEqual([null, null]);
  });

  // Beside "Reload latest", which discards the edits, stands the button that keeps them: the words say which does what.
  it.each([
    {
      language: 'en',
      words:
        'This profile changed elsewhere. “Reload latest” shows that version and discards your unsaved edits; ' +
        '“Save my edits as a new profile” keeps them.',
      buttons: ['Save my edits as a new profile', 'Reload latest'],
    },
    {
      language: 'zh-Hans',
      words:
        '此方案已在其他地方被修改。“重新加载最新版本”会显示该版本并丢弃未保存的修改；“将我的修改另存为新方案”则保留它们。',
      buttons: ['将我的修改另存为新方案', '重新加载最新版本'],
    },
  ])('the conflict banner says in $language what each of its buttons does', async ({ language, words, buttons }) => {
    localStorage.setItem('tovix.language', language);
    await openWith([() => profile(doc([sceneOf('a')]))]);
    commands.set('profile_save', () => Promise.reject({ code: 'version_conflict' }));
    await ready();
    await click(byTestId('scene-add'));
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-conflict')).not.toBeNull());
    const banner = byTestId('editor-conflict')!;
    expect(banner.querySelector('span')?.textContent).toBe(words);
    expect([...banner.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
  });

  it('any other save failure is shown by its error text beside Save', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    commands.set('profile_save', () => Promise.reject({ code: 'network_error' }));
    await ready();
    await click(byTestId('scene-add'));
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-save-error')).not.toBeNull());
    expect(byTestId('editor-conflict')).toBeNull();
    expect(byTestId('editor-unsaved')).not.toBeNull();
  });

  it('a failed load offers "Retry", which loads again', async () => {
    await openWith([() => Promise.reject({ code: 'network_error' }), () => profile(doc([sceneOf('a')]))]);
    await vi.waitFor(() => expect(byTestId('editor-load-error')?.textContent).toBe('Could not load this profile.'));
    await click([...host.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Retry')!);
    await ready();
    expect(allByTestId('tree-scene-name').map((e) => e.textContent)).toEqual(['Scene a']);
  });

  it('asks before leaving unsaved edits, and leaves a saved profile without asking', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    await ready();
    await click(byTestId('scene-add'));
    await act(async () => navigation.navigate('home'));
    expect(host.textContent).toContain('Discard unsaved changes?');
    await click(buttonText('Keep editing'));
    expect(byTestId('view-editor')).not.toBeNull();
    await click(byTestId('scene-delete'));
    await act(async () => navigation.navigate('home'));
    await click(buttonText('Discard'));
    expect(byTestId('left-editor')).not.toBeNull();
  });

  it('shows the after-import notice once per profile that carries a template\'s guide, and "Replace base maps" opens the manager', async () => {
    const guide = {
      id: 'g',
      sourceBaseMapId: 'author',
      generatedFromBaseMapId: 'author',
      guideAssetId: 'asset',
      width: 64,
      height: 36,
      generatedAt: '2026-01-01T00:00:00Z',
      contentHash: '00',
    };
    const imported = doc([{ ...sceneOf('a'), baseMapIds: ['author'], guideImages: [guide] }]);
    await openWith([() => profile(imported)], [{ id: 'author', source: 'template_import', width: 64, height: 36 }]);
    await ready();
    await vi.waitFor(() => expect(byTestId('post-import-body')).not.toBeNull());
    expect(localStorage.getItem('tovix.postImport.p1')).toBe('1');
    expect(byTestId('onboarding-guide')).not.toBeNull();
    await click(buttonText('Replace base maps'));
    expect(byTestId('post-import-body')).toBeNull();
    expect(byTestId('basemap-manager')).not.toBeNull();

    // The next load of the profile does not show it again.
    host.remove();
    resetBridge();
    await openWith([() => profile(imported)], [{ id: 'author', source: 'template_import', width: 64, height: 36 }]);
    await ready();
    await vi.waitFor(() => expect(byTestId('onboarding-guide')).not.toBeNull());
    expect(byTestId('post-import-body')).toBeNull();
  });

  it('suggests calibrating only once the calibration store has answered that nothing is stored', async () => {
    // The editor and its global panel each read the store; every read waits until the test answers.
    const answers: Array<(records: unknown) => void> = [];
    commands.set('calibration_list', () => new Promise((resolve) => answers.push(resolve)));
    commands.set('profile_calibration_get', () => null);
    await openWith([() => profile(doc([{ ...sceneOf('a'), baseMapIds: ['m'] }]))]);
    await ready();
    await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0));
    expect(byTestId('onboarding-calibrate')).toBeNull();
    await act(async () => answers.forEach((answer) => answer({})));
    await vi.waitFor(() => expect(byTestId('onboarding-calibrate')).not.toBeNull());
  });

  describe('creating and editing mappings', () => {
    const press = (code: string) =>
      act(async () => {
        window.dispatchEvent(new KeyboardEvent('keydown', { code, bubbles: true }));
        window.dispatchEvent(new KeyboardEvent('keyup', { code, bubbles: true }));
      });
    const field = (label: string) => host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
    const create = async (type: string, code: string) => {
      await click(byTestId('editor-add'));
      await click(host.querySelector<HTMLElement>(`[data-reader-type="${type}"]`));
      await press(code);
      await click(buttonText('OK'));
    };

    it('"Add key" creates the chosen type at the centre, selected, and a typed position is clamped and moves it', async () => {
      await openWith([() => profile(doc([sceneOf('a')]))]);
      await ready();
      await create('SimpleSwipe', 'KeyE');
      expect(allByTestId('tree-mapping')).toHaveLength(1);
      expect(byTestId('mapping-card-text')?.textContent).toBe('E');
      expect(byTestId('mapping-card-channel')?.textContent).toBe('Keyboard · Simple swipe');
      // The type's symbol, in the tree and on the inspector's card, is an icon rather than a symbol of the font.
      expect(
        allByTestId('tree-mapping').map((row) => row.querySelector('[data-type-icon] svg')?.getAttribute('data-icon')),
      ).toEqual(['typeSimpleSwipe']);
      expect(byTestId('tree-mapping')?.textContent).not.toMatch(/[\p{So}\p{Sm}]/u);
      expect(
        byTestId('mapping-card-text')?.parentElement?.querySelector('[data-type-icon] svg')?.getAttribute('data-icon'),
      ).toBe('typeSimpleSwipe');
      // A swipe from fixed to fixed stands on its start, and carries its end by the same amount as it moves.
      expect([field('Position x').value, field('Start point x').value, field('End point x').value]).toEqual([
        '40',
        '40',
        '60',
      ]);
      await type(field('Position x'), '70');
      expect([field('Start point x').value, field('End point x').value]).toEqual(['70', '90']);
      // What is typed stays in the field until it loses focus; the document holds the clamped value at once.
      await type(field('Position x'), '150');
      expect([field('Position x').value, field('Start point x').value]).toEqual(['150', '100']);
      await act(async () => field('Position x').blur());
      expect(field('Position x').value).toBe('100');
      await type(field('Position x'), 'abc');
      expect(field('Start point x').value).toBe('0');
      await type(field('Position y'), '33.3333');
      await act(async () => field('Position y').blur());
      expect(field('Position y').value).toBe('33.33');
    });

    // Mappings added one after another from "Add key" each stand where they can be seen and grabbed on their own.
    it('"Add key" places each new mapping apart from the ones already there', async () => {
      await openWith([() => profile(doc([sceneOf('a')]))]);
      await ready();
      for (const code of ['KeyA', 'KeyB', 'KeyC']) await create('Tap', code);
      const spots = allByTestId('glyph').map((g) => `${g.style.left} ${g.style.top}`);
      expect(spots).toHaveLength(3);
      expect(spots[0]).toBe('50% 50%');
      expect(new Set(spots).size).toBe(3);
    });

    it('the trigger button binds through the reader, and a channel the profile lacks is marked off', async () => {
      const keyboardOnly = { ...doc([sceneOf('a', [tap('t', 'KEYCODE_E')])]), channels: ['pad', 'keyboard'] };
      await openWith([() => profile(keyboardOnly)]);
      await ready();
      await click(host.querySelector<HTMLElement>('[data-mapping-id="t"]'));
      await click(byTestId('bind-primary'));
      await press('KeyQ');
      await click(buttonText('OK'));
      expect(byTestId('mapping-card-text')?.textContent).toBe('Q');
      expect(byTestId('mapping-card-channel')?.textContent).toBe('Keyboard · Tap');
      // Bound to a mouse button, the Tap listens on the mouse, which this profile has turned off.
      await click(byTestId('bind-primary'));
      await act(async () => {
        byTestId('reader-capture')!.dispatchEvent(new MouseEvent('mousedown', { button: 2, bubbles: true }));
      });
      await click(buttonText('OK'));
      expect(byTestId('mapping-card-channel')?.textContent).toBe('Mouse · Tap · channel off');
    });

    it("the Dpad's step sliders bound each other, and a Dpad without all four keys cannot be saved", async () => {
      await openWith([() => profile(doc([sceneOf('a')]))]);
      await ready();
      await create('Dpad', 'KeyI');
      const [min, max] = [byTestId('dpad-min-step') as HTMLInputElement, byTestId('dpad-max-step') as HTMLInputElement];
      expect([min.min, min.max, max.min, max.max]).toEqual(['1', '80', '50', '100']);
      await click(byTestId('bind-left'));
      await click(
        [...host.querySelectorAll<HTMLElement>('[role="dialog"] button')].find((b) => b.textContent === 'Delete')!,
      );
      expect(byTestId('mapping-invalid')?.textContent).toBe("Can't save yet — Bind all four direction keys.");
      expect(byTestId('bind-left')?.style.border).toContain('var(--err)');
      expect(byTestId('editor-invalid')?.textContent).toBe('1 need fixing');
      expect(button('editor-save').disabled).toBe(true);
    });
    it('a Tap command added to a macro that follows its first tap starts where the macro stands, so nothing moves', async () => {
      const macro = { ...createMapping('Macro', { x: 30, y: 70 }, plainShortcut('KEYCODE_M')), id: 'm' };
      await openWith([() => profile(doc([sceneOf('a', [macro])]))]);
      await ready();
      await click(host.querySelector<HTMLElement>('[data-mapping-id="m"]'));
      const add = byTestId('macro-add-keyDownCommands') as HTMLSelectElement;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(add, 'TapCommand');
        add.dispatchEvent(new Event('change', { bubbles: true }));
      });
      const positions = () =>
        [
          ...host.querySelectorAll<HTMLInputElement>('input[aria-label="Position x"], input[aria-label="Position y"]'),
        ].map((i) => i.value);
      // The macro's position, then the new command's: both where the macro was.
      expect(positions()).toEqual(['30', '70', '30', '70']);
    });
  });
  describe('documents the editor did not write', () => {
    const checkbox = (label: string) =>
      [...host.querySelectorAll<HTMLLabelElement>('label')]
        .find((l) => l.textContent === label)
        ?.querySelector('input') ?? null;
    const field = (label: string) => host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
    const select = (id: string) => click(host.querySelector<HTMLElement>(`[data-mapping-id="${id}"]`));
    const saved = async () => {
      commands.set('profile_save', ({ args }) => profile((args as { config: ConfigDocument }).config, 4));
      await click(byTestId('editor-save'));
      await vi.waitFor(() => expect(argsOf('profile_save')).toHaveLength(1));
      return (argsOf('profile_save')[0] as { config: ConfigDocument }).config.scenes[0].mappings;
    };
    const bare = (id: string, mappingType: string, members: Record<string, unknown> = {}): Mapping =>
      ({
        id,
        mappingType,
        description: '',
        shortcuts: [],
        isShow: true,
        position: { x: 50, y: 50 },
        ...members,
      }) as Mapping;

    it('a switch the document lacks shows off, the way the engine runs it', async () => {
      const shift = plainShortcut('KEYCODE_SHIFT_LEFT');
      const old = doc([
        sceneOf('a', [
          bare('aim', 'Aiming', { shortcut: plainShortcut('BUTTON_SECONDARY'), radius: 75 }),
          bare('pad', 'Dpad', {
            up: plainShortcut('KEYCODE_W'),
            left: plainShortcut('KEYCODE_A'),
            down: plainShortcut('KEYCODE_S'),
            right: plainShortcut('KEYCODE_D'),
            enableRadiusChange: true,
            changeRadiusShortcut: shift,
            enableHumanLikeMovement: true,
          }),
          bare('mac', 'Macro', { shortcut: plainShortcut('KEYCODE_M'), states: [] }),
        ]),
      ]);
      await openWith([() => profile(old)]);
      await ready();
      await select('aim');
      expect([checkbox('Clamp to boundary')?.checked, checkbox('Auto release at edge')?.checked]).toEqual([
        false,
        false,
      ]);
      expect(field('Aim radius')).toBeNull(); // shown only with a boundary
      await select('pad');
      expect([checkbox('Hold to change radius')?.checked, checkbox('Subtle jitter')?.checked]).toEqual([false, false]);
      await select('mac');
      expect(checkbox('Sync position to first tap')?.checked).toBe(false);
    });

    it("a swipe's offset from the mouse keeps its sign, and editing one axis keeps the other", async () => {
      const swipe = {
        ...createMapping('SimpleSwipe', { x: 50, y: 50 }, plainShortcut('KEYCODE_E')),
        id: 's',
        direction: 'MouseOffset',
        offset: { x: -20, y: 5 },
      };
      await openWith([() => profile(doc([sceneOf('a', [swipe as Mapping])]))]);
      await ready();
      await select('s');
      expect([field('Offset x').value, field('Offset y').value]).toEqual(['-20', '5']);
      await type(field('Offset y'), '-7.456');
      await act(async () => field('Offset y').blur());
      expect([field('Offset x').value, field('Offset y').value]).toEqual(['-20', '-7.46']);
      const [sent] = await saved();
      expect((sent as Record<string, unknown>).offset).toEqual({ x: -20, y: -7.46 });
    });

    it('a type the editor only keeps and draws gets no trigger to bind, and the sensitivity of a FreeLook steps by 0.05', async () => {
      const look = { ...createMapping('FreeLook', { x: 50, y: 50 }, plainShortcut('KEYCODE_ALT_LEFT')), id: 'look' };
      await openWith([() => profile(doc([sceneOf('a', [bare('moba', 'Moba', { skill: 3 }), look])]))]);
      await ready();
      await select('moba');
      expect(byTestId('bind-primary')).toBeNull();
      expect(byTestId('mapping-kept-only')?.textContent).toBe(
        "This type is kept and drawn as it is; it can't be edited here.",
      );
      await select('look');
      expect(byTestId('mapping-kept-only')).toBeNull();
      const x = field('Sensitivity X');
      expect([x.type, x.step, x.min, x.max]).toEqual(['number', '0.05', '0.1', '3']);
    });
  });
});

// Answers that come after the user moved on: each must apply itself to what the editor holds then.
describe('mapping editor page under late cloud answers', () => {
  const sceneRow = (id: string) => host.querySelector<HTMLElement>(`[data-scene-id="${id}"] [role="treeitem"]`);
  const sceneNames = () => allByTestId('tree-scene-name').map((e) => e.textContent);
  const renameScene = async (id: string, name: string) => {
    await click(sceneRow(id));
    await type(byTestId('scene-name') as HTMLInputElement, name);
  };
  const savedAs =
    (version: number) =>
    ({ args }: { args?: unknown }) =>
      profile((args as { config: ConfigDocument }).config, version);
  const uploadInManager = async (name: string) => {
    const input = host.ownerDocument.querySelector<HTMLInputElement>(
      '[data-testid=manager-upload] [data-testid=dropzone-input]',
    )!;
    Object.defineProperty(input, 'files', {
      value: [new File([new Uint8Array([1])], name, { type: 'image/png' })],
      configurable: true,
    });
    await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
  };
  const closeDialog = () => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  const sentSaves = () => argsOf('profile_save') as Array<{ baseVersion: number; config: ConfigDocument }>;

  it('a base-map upload that ends after the manager closed adds to the document as it is then, saved edits too', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    const upload = later<unknown>();
    commands.set('basemap_upload', () => upload.promise);
    commands.set('profile_save', (args) => savedAs(4)(args as never));
    await ready();
    await click(buttonText('Manage base maps'));
    await uploadInManager('late.png');
    await closeDialog();
    expect(document.querySelector('[data-testid=basemap-manager]')).toBeNull();

    await renameScene('a', 'Lobby');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    await act(async () => upload.resolve(uploadedBaseMap('late')));

    expect(sceneNames()).toEqual(['Lobby']);
    expect(byTestId('editor-unsaved')).not.toBeNull();
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(sentSaves()).toHaveLength(2));
    expect(sentSaves()[1]).toMatchObject({
      baseVersion: 4,
      config: { scenes: [{ name: 'Lobby', baseMapIds: ['late'], defaultBaseMapId: 'late' }] },
    });
  });

  it('an upload whose scene was deleted meanwhile is dropped with a word, and the document stays as the user left it', async () => {
    await openWith([() => profile(doc([sceneOf('a'), sceneOf('b')]))]);
    const upload = later<unknown>();
    commands.set('basemap_upload', () => upload.promise);
    await ready();
    await click(sceneRow('b'));
    await click(buttonText('Manage base maps'));
    await uploadInManager('late.png');
    await closeDialog();
    await click(byTestId('scene-inspector-delete'));
    expect(sceneNames()).toEqual(['Scene a']);
    await act(async () => upload.resolve(uploadedBaseMap('late')));

    expect(byTestId('editor-dropped-edit')?.textContent).toBe(
      'A base map finished uploading after its scene was deleted, so it was not added. You can find it in the inbox.',
    );
    expect(sceneNames()).toEqual(['Scene a']);
    await click(sceneRow('a'));
    expect(byTestId('basemap-selector')?.textContent).toContain('No base map');
  });

  // The cloud of these cases: what it stores, and whether its answer to a save reaches the page.
  function cloudOf(start: ConfigDocument) {
    const stored = { config: start, version: 3 };
    const cloud = {
      stored,
      // The next save is stored, but its answer is lost on the way.
      loseNextAnswer: false,
      // The next save is lost before the cloud sees it.
      dropNextRequest: false,
      get: () => profile(stored.config, stored.version),
      save: ({ args }: { args?: unknown }) => {
        const { baseVersion, config } = args as { baseVersion: number; config: ConfigDocument };
        if (cloud.dropNextRequest) {
          cloud.dropNextRequest = false;
          return Promise.reject({ code: 'network_error' });
        }
        if (baseVersion !== stored.version) return Promise.reject({ code: 'version_conflict' });
        stored.config = config;
        stored.version += 1;
        if (cloud.loseNextAnswer) {
          cloud.loseNextAnswer = false;
          return Promise.reject({ code: 'network_error' });
        }
        return cloud.get();
      },
    };
    return cloud;
  }

  // The editor open on a profile of one scene that `cloud` stores and saves.
  async function openOnCloud() {
    const cloud = cloudOf(doc([sceneOf('a')]));
    await openWith([cloud.get]);
    commands.set('profile_save', cloud.save as never);
    return cloud;
  }

  // The editor on a cloud, its scene renamed to `name`, and a save of that which fails as `failure` says.
  async function failedSave(name: string, failure: 'loseNextAnswer' | 'dropNextRequest') {
    const cloud = await openOnCloud();
    await ready();
    await renameScene('a', name);
    cloud[failure] = true;
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-save-error')).not.toBeNull());
    return cloud;
  }

  it('a save whose answer was lost is read back before the next one: stored, it stands without a conflict and edits since go on top', async () => {
    const cloud = await failedSave('First', 'loseNextAnswer');
    await vi.waitFor(() =>
      expect(byTestId('editor-save-error')?.textContent).toBe(
        'Cannot reach the server. Check your connection and try again.',
      ),
    );

    await renameScene('a', 'Second');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v5'));
    expect(byTestId('editor-conflict')).toBeNull();
    expect(byTestId('editor-unsaved')).toBeNull();
    expect(sentSaves().map((s) => [s.baseVersion, s.config.scenes[0].name])).toEqual([
      [3, 'First'],
      [4, 'Second'],
    ]);
    expect(cloud.stored).toMatchObject({ version: 5, config: { scenes: [{ name: 'Second' }] } });
  });

  it('a lost answer of a stored save with nothing edited since settles it without sending it again', async () => {
    await failedSave('Only', 'loseNextAnswer');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    expect([byTestId('editor-conflict'), byTestId('editor-unsaved'), byTestId('editor-save-error')]).toEqual([
      null,
      null,
      null,
    ]);
    expect(sentSaves()).toHaveLength(1);
  });

  it('a save lost before the cloud saw it is sent again from the same version', async () => {
    await failedSave('Again', 'dropNextRequest');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    expect(sentSaves().map((s) => s.baseVersion)).toEqual([3, 3]);
    expect(byTestId('editor-conflict')).toBeNull();
  });

  it('a lost answer while someone else saved meanwhile still meets the conflict banner', async () => {
    const cloud = await failedSave('Mine', 'dropNextRequest');
    cloud.stored.config = doc([sceneOf('a')], 'Theirs');
    cloud.stored.version = 4;
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-conflict')).not.toBeNull());
    expect(sentSaves()).toHaveLength(1);
  });

  it('leaving during a slow save says the save goes on, and the editor opened again shows what it stored', async () => {
    const cloud = cloudOf(doc([sceneOf('a')]));
    await openWith([cloud.get]);
    const answer = later<void>();
    commands.set('profile_save', async (args) => {
      await answer.promise;
      return cloud.save(args as never);
    });
    await ready();
    await renameScene('a', 'Slow');
    await click(byTestId('editor-save'));
    await act(async () => navigation.navigate('home'));
    expect(document.body.textContent).toContain('Still saving');
    expect(
      byTestId('leave-confirm-body')?.textContent ??
        document.querySelector('[data-testid=leave-confirm-body]')?.textContent,
    ).toBe(
      'Your last changes are still being saved. If you leave now, the save finishes on its own and the profile opens with it next time.',
    );
    await click([...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Leave')!);
    expect(byTestId('left-editor')).not.toBeNull();

    await act(async () => navigation.openEditor('p1', 'library'));
    await act(async () => answer.resolve());
    await ready();
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v4'));
    expect(sceneNames()).toEqual(['Slow']);
    await renameScene('a', 'After');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v5'));
    expect(byTestId('editor-conflict')).toBeNull();
  });

  it('edits made after a slow save started are still asked about as unsaved', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    commands.set('profile_save', () => new Promise(() => {}));
    await ready();
    await renameScene('a', 'Slow');
    await click(byTestId('editor-save'));
    await renameScene('a', 'Slower');
    await act(async () => navigation.navigate('home'));
    expect(document.body.textContent).toContain('Discard unsaved changes?');
  });

  describe('an upload that ends after the user left the editor', () => {
    const lateMap = uploadedBaseMap('late');
    const notices = () =>
      [...document.querySelectorAll<HTMLElement>('[data-testid=upload-notice]')].map(
        (n) => n.firstElementChild?.textContent,
      );
    // An upload under way in the manager, the manager closed, and the editor left through the leave question.
    const uploadAndLeave = async () => {
      const upload = later<unknown>();
      commands.set('basemap_upload', () => upload.promise);
      await ready();
      await click(buttonText('Manage base maps'));
      await uploadInManager('late.png');
      await closeDialog();
      await act(async () => navigation.navigate('library'));
      const dialog = document.querySelector<HTMLElement>('[role=dialog]');
      expect(dialog?.textContent).toContain('Upload in progress');
      expect(byTestId('leave-confirm-body')?.textContent).toBe(
        'A base map is still uploading for this profile. If you leave now, it is added to its scene when the upload ends.',
      );
      await click([...dialog!.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Leave')!);
      expect(byTestId('left-editor')).not.toBeNull();
      return upload;
    };

    it('is saved into the profile and said so, when no editor is open on it', async () => {
      const cloud = await openOnCloud();
      const upload = await uploadAndLeave();
      await act(async () => upload.resolve(lateMap));

      await vi.waitFor(() => expect(cloud.stored.version).toBe(4));
      expect(sentSaves()).toMatchObject([
        { baseVersion: 3, config: { scenes: [{ id: 'a', baseMapIds: ['late'], defaultBaseMapId: 'late' }] } },
      ]);
      await vi.waitFor(() =>
        expect(notices()).toEqual(['“late.png” finished uploading after you left the editor and was added to “Tank”.']),
      );
      // The editor opened again shows it, on the version it was saved at.
      await act(async () => navigation.openEditor('p1', 'library'));
      await ready();
      expect(byTestId('editor-version')?.textContent).toBe('v4');
      expect(byTestId('basemap-selector')?.textContent).not.toContain('No base map');
    });

    it('goes into the document of the editor opened on it again, as the displayed base map', async () => {
      await openOnCloud();
      const upload = await uploadAndLeave();
      await act(async () => navigation.openEditor('p1', 'library'));
      await ready();
      await act(async () => upload.resolve(lateMap));

      expect(byTestId('editor-unsaved')).not.toBeNull();
      expect(sentSaves()).toEqual([]);
      expect(notices()).toEqual([]);
      await click(byTestId('editor-save'));
      await vi.waitFor(() => expect(sentSaves()).toHaveLength(1));
      expect(sentSaves()[0]).toMatchObject({ baseVersion: 3, config: { scenes: [{ id: 'a', baseMapIds: ['late'] }] } });
    });

    it('is left out with a word the user sees when its scene is gone from the stored profile', async () => {
      const cloud = await openOnCloud();
      const upload = await uploadAndLeave();
      // Another device removes the scene meanwhile.
      await cloud.save({ args: { baseVersion: 3, config: doc([sceneOf('b')]) } });
      await act(async () => upload.resolve(lateMap));

      await vi.waitFor(() =>
        expect(notices()).toEqual([
          '“late.png” finished uploading, but its scene is gone from “Tank”, so it was not added. You can find it in the inbox.',
        ]),
      );
      expect(sentSaves()).toEqual([]);
      expect([cloud.stored.version, cloud.stored.config.scenes.map((s) => s.id)]).toEqual([4, ['b']]);
    });
  });

  it("a save beaten by another device's save offers to keep this window's edits as a new profile beside Reload latest", async () => {
    const cloud = await openOnCloud();
    commands.set('profile_create', ({ args }) => ({
      ...profile((args as { config: ConfigDocument }).config, 1),
      id: 'p2',
    }));
    await ready();
    await renameScene('a', 'Mine');
    // Another device saves the same profile first, through the same version check.
    await cloud.save({ args: { baseVersion: 3, config: doc([sceneOf('a'), sceneOf('z')], 'Theirs') } });
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-conflict')).not.toBeNull());
    expect(byTestId('editor-reload')?.textContent).toBe('Reload latest');
    expect(byTestId('editor-conflict-keep')?.textContent).toBe('Save my edits as a new profile');

    commands.set('profile_get', createdProfile);
    await click(byTestId('editor-conflict-keep'));
    await vi.waitFor(() => expect(navigation.editingProfileId).toBe('p2'));
    const [created] = argsOf('profile_create') as Array<{ config: ConfigDocument }>;
    expect([created.config.name, created.config.scenes.map((s) => s.name)]).toEqual(['Tank (my edits)', ['Mine']]);
    expect('profileId' in created.config).toBe(false);
    // The other device's version stays as it stored it; nothing was asked about or discarded on the way.
    expect([cloud.stored.version, cloud.stored.config.name]).toEqual([4, 'Theirs']);
    expect(document.body.textContent).not.toContain('Discard unsaved changes?');
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v1'));
    expect(sceneNames()).toEqual(['Mine']);
    expect([byTestId('editor-conflict'), byTestId('editor-unsaved')]).toEqual([null, null]);
  });

  it('edits made while the edits become a new profile go with the editor onto it, unsaved, under the new name', async () => {
    const cloud = await openOnCloud();
    const created = later<unknown>();
    commands.set('profile_create', () => created.promise);
    await ready();
    await renameScene('a', 'Mine');
    await cloud.save({ args: { baseVersion: 3, config: doc([sceneOf('a')], 'Theirs') } });
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-conflict')).not.toBeNull());
    await click(byTestId('editor-conflict-keep'));
    await renameScene('a', 'Mine, later');

    const sent = (argsOf('profile_create')[0] as { config: ConfigDocument }).config;
    commands.set('profile_get', () => ({ ...profile(sent, 1), id: 'p2', name: sent.name }));
    await act(async () => created.resolve({ ...profile(sent, 1), id: 'p2', name: sent.name }));
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v1'));
    expect(sent.scenes.map((s) => s.name)).toEqual(['Mine']);
    expect(sceneNames()).toEqual(['Mine, later']);
    expect(byTestId('editor-profile-name')?.textContent).toBe('Tank (my edits)');
    expect(byTestId('editor-unsaved')).not.toBeNull();
  });

  it('a profile deleted elsewhere says so, and its edits are kept as a new profile that the editor goes on with', async () => {
    await openWith([() => profile(doc([sceneOf('a')]))]);
    commands.set('profile_save', () => Promise.reject({ code: 'not_found' }));
    commands.set('profile_create', ({ args }) => ({
      ...profile((args as { config: ConfigDocument }).config, 1),
      id: 'p2',
    }));
    await ready();
    await renameScene('a', 'Keep me');
    await click(byTestId('editor-save'));
    await vi.waitFor(() => expect(byTestId('editor-gone')).not.toBeNull());
    expect(byTestId('editor-gone')?.textContent).toContain(
      "This profile was deleted elsewhere, so it can't be saved. Your edits are still here — save them as a new profile to keep them.",
    );
    expect(byTestId('editor-save-error')).toBeNull();

    commands.set('profile_get', createdProfile);
    await click(byTestId('editor-keep-as-new'));
    await vi.waitFor(() => expect(navigation.editingProfileId).toBe('p2'));
    const [created] = argsOf('profile_create') as Array<{ config: ConfigDocument }>;
    expect(created.config.scenes[0].name).toBe('Keep me');
    expect('profileId' in created.config).toBe(false);
    expect(document.body.textContent).not.toContain('Discard unsaved changes?');
    await vi.waitFor(() => expect(byTestId('editor-version')?.textContent).toBe('v1'));
    expect(sceneNames()).toEqual(['Keep me']);
    expect(byTestId('editor-gone')).toBeNull();
  });
});
