// @vitest-environment jsdom
// The library view and home's recent profiles inside the main page's providers, against a fake native side: a
// failed list load said with a retry, a dialog's action that runs once however often it is clicked, and the create
// wizard's uploads that belong to the opening that started them.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act } from 'react';
import { BaseMapsProvider } from '../../providers/BaseMapsProvider';
import { NavigationProvider, useNavigation } from '../../providers/NavigationProvider';
import { ProfilesProvider } from '../../providers/ProfilesProvider';
import type { ProfileSummary } from '../../providers/profileRules';
import { argsOf, commands } from '../../testing/fakeBridge';
import { uploadedBaseMap } from '../../testing/baseMaps';
import { later } from '../../testing/later';
import { clearPage, quietConsole } from '../../testing/host';
import { renderWithSession } from '../../testing/renderPage';
import { RecentProfiles } from '../home/RecentProfiles';
import { LibraryView } from './LibraryView';

const summary = (id: string): ProfileSummary => ({
  id,
  name: `Profile ${id}`,
  channels: ['pad'],
  updatedAt: '2026-01-01T00:00:00Z',
  currentVersion: 2,
});

let navigation: ReturnType<typeof useNavigation>;
function Views() {
  navigation = useNavigation();
  return (
    <>
      <RecentProfiles />
      <LibraryView />
    </>
  );
}

let host: HTMLDivElement;
async function mount() {
  commands.set('basemaps_list', () => []);
  commands.set('profile_get', ({ args }) => ({
    ...summary(String((args as { profileId: string }).profileId)),
    configData: null,
  }));
  host = document.createElement('div');
  document.body.append(host);
  await renderWithSession(
    <ProfilesProvider>
      <BaseMapsProvider>
        <NavigationProvider>
          <Views />
        </NavigationProvider>
      </BaseMapsProvider>
    </ProfilesProvider>,
    host,
  );
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const buttons = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent === text);
const click = (element: HTMLElement | undefined) => act(async () => element?.click());
const type = (input: HTMLInputElement, text: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const cardNames = () =>
  [...host.querySelectorAll('[data-testid=view-library] [data-testid=profile-name]')].map((e) => e.textContent);

quietConsole('info');
afterEach(clearPage);

describe('library under a failing cloud', () => {
  it('a failed list load says so in home and the library, instead of "No profiles yet", and Retry loads it', async () => {
    let reachable = false;
    commands.set('profiles_list', () => (reachable ? [summary('a')] : Promise.reject({ code: 'network_error' })));
    await mount();
    await vi.waitFor(() => expect(byTestId('library-load-error')).not.toBeNull());
    expect(byTestId('library-load-error')?.textContent).toBe('Could not load your profiles.Retry');
    expect(byTestId('recent-load-error')?.textContent).toBe('Could not load your profiles.Retry');
    expect(host.textContent).not.toContain('No profiles yet');

    reachable = true;
    await click(buttons('Retry')[0]);
    await vi.waitFor(() => expect(cardNames()).toEqual(['Profile a']));
    expect([byTestId('library-load-error'), byTestId('recent-load-error')]).toEqual([null, null]);
  });

  it.each([
    ['delete', 'Delete', 'profile_delete'],
    ['rename', 'Save', 'profile_save'],
  ])('a double click in the %s dialog runs its action once and reports no error', async (action, confirm, command) => {
    commands.set('profiles_list', () => [summary('a'), summary('b')]);
    let calls = 0;
    // The cloud does it once; a second request for the same change is refused.
    commands.set(command, ({ args }) => {
      calls += 1;
      if (calls > 1) return Promise.reject({ code: action === 'delete' ? 'not_found' : 'version_conflict' });
      return action === 'delete'
        ? null
        : { ...summary('a'), name: (args as { config: { name: string } }).config.name, configData: null };
    });
    await mount();
    await vi.waitFor(() => expect(cardNames()).toEqual(['Profile a', 'Profile b']));
    await click(host.querySelector<HTMLElement>('[data-testid=view-library] [title=More]')!);
    await click(document.querySelectorAll<HTMLElement>('[role=menuitem]')[action === 'delete' ? 3 : 0]);
    if (action === 'rename') await type(byTestId('rename-field') as HTMLInputElement, 'Renamed');
    const button = buttons(confirm).at(-1)!;
    await act(async () => {
      button.click();
      button.click();
    });
    await vi.waitFor(() => expect(document.querySelector('[role=dialog]')).toBeNull());
    expect(argsOf(command)).toHaveLength(1);
    expect(byTestId('library-error')).toBeNull();
    expect(cardNames()).toEqual(action === 'delete' ? ['Profile b'] : ['Renamed', 'Profile b']);
  });
});

describe('create wizard uploads', () => {
  const openWizardAtBaseMap = async () => {
    await click(buttons('New profile').find((b) => b.closest('[data-testid=view-library]'))!);
    await type(byTestId('wizard-name') as HTMLInputElement, 'Tank');
    await click(buttons('Next')[0]);
    await click(buttons('Next')[0]);
    expect(byTestId('create-wizard')?.dataset.step).toBe('baseMap');
  };
  const choose = async (name: string) => {
    const input = document.querySelector<HTMLInputElement>('[data-testid=create-wizard] [data-testid=dropzone-input]')!;
    Object.defineProperty(input, 'files', {
      value: [new File([new Uint8Array([1])], name, { type: 'image/png' })],
      configurable: true,
    });
    await act(async () => void input.dispatchEvent(new Event('change', { bubbles: true })));
  };

  // No profile yet, a base-map upload that ends when the test says, and a create that takes the wizard's config.
  const openWizardWithHeldUpload = async () => {
    commands.set('profiles_list', () => []);
    const upload = later<unknown>();
    commands.set('basemap_upload', () => upload.promise);
    commands.set('profile_create', ({ args }) => ({
      ...summary('new'),
      configData: (args as { config: unknown }).config,
    }));
    await mount();
    await openWizardAtBaseMap();
    return upload;
  };

  it('an upload that ends after the wizard closed stays out of the next wizard', async () => {
    const upload = await openWizardWithHeldUpload();
    await choose('first.png');
    await click(buttons('Back')[0]);
    await click(buttons('Back')[0]);
    await click(buttons('Cancel').find((b) => b.closest('[data-testid=create-wizard]'))!);
    await act(async () => upload.resolve(uploadedBaseMap('first')));

    await openWizardAtBaseMap();
    expect(byTestId('create-wizard')?.textContent).toContain(
      'You can also upload a base map anytime later in the editor.',
    );
    await click(buttons('Add later')[0]);
    await click(buttons('Create')[0]);
    await vi.waitFor(() => expect(argsOf('profile_create')).toHaveLength(1));
    expect(argsOf('profile_create')[0]).toMatchObject({
      config: { scenes: [{ baseMapIds: [], defaultBaseMapId: null }] },
    });
  });

  it('while an upload runs the wizard says so and waits for it, then creates the profile with it', async () => {
    const upload = await openWizardWithHeldUpload();
    await choose('slow.png');
    expect(byTestId('create-wizard')?.textContent).toContain('Uploading…');
    expect(buttons('Add later')).toHaveLength(0);
    await click(buttons('Next')[0]);
    expect(byTestId('wizard-review')?.textContent).toContain('Uploading…');
    expect(buttons('Create')[0].disabled).toBe(true);

    await act(async () => upload.resolve(uploadedBaseMap('slow')));
    expect(byTestId('wizard-review')?.textContent).toContain('1 image');
    await click(buttons('Create')[0]);
    await vi.waitFor(() => expect(argsOf('profile_create')).toHaveLength(1));
    expect(argsOf('profile_create')[0]).toMatchObject({
      config: { scenes: [{ baseMapIds: ['slow'], defaultBaseMapId: 'slow' }] },
    });
    await vi.waitFor(() => expect(navigation.editingProfileId).toBe('new'));
  });
});

// Answers that come after the user closed the dialog that asked: they act on that opening only.
describe('library answers after their dialog closed', () => {
  const escape = () => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  const template = (slug: string) => ({
    slug,
    title: `Template ${slug}`,
    description: '',
    category: 'fps',
    channels: ['pad'],
    assetCount: 0,
    coverThumbnailUrl: null,
    updatedAt: '2026-01-01T00:00:00Z',
    minClientVersion: '0.1',
    previewConfigData: { schemaVersion: '1.0', name: slug, channels: ['pad'], scenes: [] },
    assets: [],
  });
  const openTemplate = async (slug: string) => {
    await click(buttons('Templates')[0]);
    await vi.waitFor(() =>
      expect(document.querySelector(`[data-testid=template-card][data-slug=${slug}]`)).not.toBeNull(),
    );
    await click(document.querySelector<HTMLElement>(`[data-testid=template-card][data-slug=${slug}]`)!);
    await vi.waitFor(() => expect(byTestId('template-import-name')).not.toBeNull());
  };

  it('a template import whose dialog was closed leaves the template opened since, and the editor, alone', async () => {
    commands.set('profiles_list', () => [summary('a')]);
    commands.set('profile_templates_list', () => [template('t1'), template('t2')]);
    commands.set('profile_template_get', (a) => template(String(((a.args ?? a) as { slug: string }).slug)));
    commands.set('remote_image_cached', () => null);
    const imported = later<unknown>();
    commands.set('profile_template_import', () => imported.promise);
    await mount();
    await vi.waitFor(() => expect(cardNames()).toEqual(['Profile a']));
    await openTemplate('t1');
    await click(buttons('Copy & import')[0]);
    expect(buttons('Importing…')).toHaveLength(1);
    await escape();
    expect(byTestId('template-library')).toBeNull();

    await openTemplate('t2');
    await type(byTestId('template-import-name') as HTMLInputElement, 'My own');
    await act(async () => imported.resolve({ ...summary('new'), name: 'Imported', configData: null }));

    // The profile simply shows in the library; the dialog opened since keeps its name, and no editor opens.
    await vi.waitFor(() => expect(cardNames()).toEqual(['Imported', 'Profile a']));
    expect((byTestId('template-import-name') as HTMLInputElement).value).toBe('My own');
    expect(byTestId('template-detail')?.dataset.slug).toBe('t2');
    expect([navigation.view, navigation.editingProfileId]).toEqual(['home', null]);
  });

  it('a late Create leaves the wizard opened since as the user has it and opens no editor', async () => {
    commands.set('profiles_list', () => []);
    const created = later<unknown>();
    commands.set('profile_create', () => created.promise);
    await mount();
    await click(buttons('New profile').find((b) => b.closest('[data-testid=view-library]'))!);
    await type(byTestId('wizard-name') as HTMLInputElement, 'First');
    await click(buttons('Next')[0]);
    await click(buttons('Next')[0]);
    await click(buttons('Add later')[0]);
    await click(buttons('Create')[0]);
    expect(buttons('Creating…')).toHaveLength(1);
    await escape();
    expect(byTestId('create-wizard')).toBeNull();

    await click(buttons('New profile').find((b) => b.closest('[data-testid=view-library]'))!);
    await type(byTestId('wizard-name') as HTMLInputElement, 'Second');
    await act(async () => created.resolve({ ...summary('first'), name: 'First', configData: null }));

    await vi.waitFor(() => expect(cardNames()).toEqual(['First']));
    expect(byTestId('create-wizard')?.dataset.step).toBe('name');
    expect((byTestId('wizard-name') as HTMLInputElement).value).toBe('Second');
    expect([navigation.view, navigation.editingProfileId]).toEqual(['home', null]);
  });

  it("a duplicate's answer neither closes nor disables the rename dialog opened since on another card", async () => {
    commands.set('profiles_list', () => [summary('a'), summary('b')]);
    const duplicated = later<unknown>();
    commands.set('profile_duplicate', () => duplicated.promise);
    commands.set('profile_save', ({ args }) => ({
      ...summary('a'),
      name: (args as { config: { name: string } }).config.name,
      configData: null,
    }));
    await mount();
    await vi.waitFor(() => expect(cardNames()).toEqual(['Profile a', 'Profile b']));
    const more = () => [...host.querySelectorAll<HTMLElement>('[data-testid=view-library] [title=More]')];
    await click(more()[1]);
    await click(document.querySelectorAll<HTMLElement>('[role=menuitem]')[1]);
    expect(argsOf('profile_duplicate')).toEqual([{ profileId: 'b' }].map((a) => expect.objectContaining(a)));

    await click(more()[0]);
    await click(document.querySelectorAll<HTMLElement>('[role=menuitem]')[0]);
    await type(byTestId('rename-field') as HTMLInputElement, 'Renamed');
    const save = () => buttons('Save').at(-1)!;
    expect(save().disabled).toBe(false);
    await act(async () => duplicated.resolve({ ...summary('c'), name: 'Profile b copy', configData: null }));

    await vi.waitFor(() => expect(cardNames()).toEqual(['Profile b copy', 'Profile a', 'Profile b']));
    expect((byTestId('rename-field') as HTMLInputElement | null)?.value).toBe('Renamed');
    expect(save().disabled).toBe(false);
    await click(save());
    await vi.waitFor(() => expect(document.querySelector('[role=dialog]')).toBeNull());
    expect(cardNames()).toEqual(['Profile b copy', 'Renamed', 'Profile b']);
  });
});
