import { describe, expect, it } from 'vitest';
import { discard, keepEditing, move, startState, type Move, type NavigationState } from './navigationState';

const inEditor: NavigationState = {
  ...startState,
  view: 'editor',
  editingProfileId: 'p1',
  editorOrigin: 'home',
  autoStartRun: true,
};

describe('navigation moves', () => {
  it.each<[string, NavigationState, Move, Partial<NavigationState>]>([
    ['a tab', startState, { kind: 'navigate', view: 'usb' }, { view: 'usb', editingProfileId: null }],
    [
      'the editor from home, to run at once',
      startState,
      { kind: 'openEditor', profileId: 'p1', origin: 'home', run: true },
      { view: 'editor', editingProfileId: 'p1', editorOrigin: 'home', autoStartRun: true },
    ],
    [
      'back from the editor to where it was opened',
      inEditor,
      { kind: 'closeEditor' },
      { view: 'home', editingProfileId: null, autoStartRun: false },
    ],
    [
      'the editor tab keeps the edited profile',
      { ...inEditor, view: 'library' },
      { kind: 'navigate', view: 'editor' },
      { view: 'editor', editingProfileId: 'p1' },
    ],
    ['the create wizard', startState, { kind: 'openNewProfile' }, { view: 'library', libraryIntent: 'new' }],
    [
      'the template library',
      startState,
      { kind: 'openTemplateLibrary' },
      { view: 'library', libraryIntent: 'templates' },
    ],
    [
      'leaving the library drops its intent',
      { ...startState, view: 'library', libraryIntent: 'new' },
      { kind: 'navigate', view: 'home' },
      { view: 'home', libraryIntent: null },
    ],
  ])('%s', (_name, state, m, expected) => {
    const result = move(state, m, false);
    expect(result.applied).toBe(true);
    expect(result.state).toMatchObject({ ...expected, pending: null });
  });
});

describe('leave guard', () => {
  it.each<[string, Move, { view: string; profileId: string | null }]>([
    ['a tab', { kind: 'navigate', view: 'usb' }, { view: 'usb', profileId: null }],
    ['closing the editor', { kind: 'closeEditor' }, { view: 'home', profileId: null }],
    ['the back button to the library', { kind: 'navigate', view: 'library' }, { view: 'library', profileId: null }],
    [
      'another profile in the editor',
      { kind: 'openEditor', profileId: 'p2', origin: 'library', run: false },
      { view: 'editor', profileId: 'p2' },
    ],
  ])('unsaved edits hold back %s until the user answers', (_name, m, target) => {
    const held = move(inEditor, m, true);
    expect(held.applied).toBe(false);
    expect(held.state.view).toBe('editor');
    expect(held.state.editingProfileId).toBe('p1');
    expect(held.state.pending).toEqual(target);

    const stayed = keepEditing(held.state);
    expect(stayed).toMatchObject({ view: 'editor', editingProfileId: 'p1', pending: null });

    const left = discard(held.state);
    expect(left.view).toBe(target.view);
    expect(left.editingProfileId).toBe(target.profileId);
    expect(left.pending).toBeNull();
  });

  it('the intent of a held-back library move is kept for when the user discards', () => {
    const held = move(inEditor, { kind: 'openTemplateLibrary' }, true);
    expect(discard(held.state)).toMatchObject({ view: 'library', libraryIntent: 'templates' });
  });

  it('discarding with nothing held back changes nothing', () => expect(discard(inEditor)).toBe(inEditor));
});
