// Where a component test puts the page it renders, and the reads and clicks that many such tests share.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { resetBridge } from './fakeBridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Silences the page's console lines of these levels for the whole file, so that a test's output shows its faults. */
export function quietConsole(...levels: Array<'info' | 'log' | 'warn' | 'error'>) {
  beforeAll(() => {
    for (const level of levels) vi.spyOn(console, level).mockImplementation(() => {});
  });
}

export interface Host {
  host: HTMLElement;
  root: Root;
}

/** A host element in the document with a React root on it, made for each test and unmounted and removed after it. */
export function hostEachTest(): Host {
  const made = {} as Host;
  beforeEach(() => {
    made.host = document.createElement('div');
    document.body.append(made.host);
    made.root = createRoot(made.host);
  });
  afterEach(() => {
    act(() => made.root.unmount());
    made.host.remove();
  });
  return made;
}

const madeRoots = new Set<Root>();

/** A root on a fresh host in the document, for a test that makes its page itself; `unmountRoots` takes it down. */
export function rootOnNewHost(): Root {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  madeRoots.add(root);
  return root;
}

/** Unmounts every root `rootOnNewHost` made (one the test unmounted already stays so). */
export function unmountRoots() {
  act(() => madeRoots.forEach((root) => root.unmount()));
  madeRoots.clear();
}

/** What a page test leaves behind: the document's elements, the page's storage and the fake native side's state. */
export function clearPage() {
  document.body.innerHTML = '';
  localStorage.clear();
  resetBridge();
}

/** The first button in `scope` whose whole text is `label`. */
export const buttonLabelled = (scope: ParentNode, label: string) =>
  [...scope.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === label);

/** Clicks the button labelled `label` in `scope` and lets React take up what it set off. */
export const pressButton = (scope: ParentNode, label: string) => act(async () => buttonLabelled(scope, label)!.click());
