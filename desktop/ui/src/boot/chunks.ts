// Parts of the page that its first view does not need (the other views, the editor, the other windows' pages,
// the dialogs): each a chunk of its own, fetched the first time it is shown or, before that, when the page is idle.
// A chunk shows only once the texts of every namespace are there too, so none of it ever shows a bare key.

import { createElement, use, type ComponentType } from 'react';

export type Preloadable = { preload: () => Promise<void> };
export type Chunk<P extends object = object> = ComponentType<P> & Preloadable;

let textsFirst: () => Promise<void> = () => Promise.resolve();

// What a chunk waits for besides its own code: the page's texts (main.tsx).
export function chunksWaitFor(texts: () => Promise<void>): void {
  textsFirst = texts;
}

export function lazyChunk<P extends object>(name: string, load: () => Promise<ComponentType<P>>): Chunk<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  const preload = () => {
    if (!pending) {
      const loading: Promise<void> = Promise.all([load(), textsFirst()]).then(
        ([component]) => {
          loaded = component;
          // React's `use` reads a promise marked so without suspending: a loaded chunk renders in the same pass.
          Object.assign(loading, { status: 'fulfilled', value: undefined });
        },
        (err: unknown) => {
          pending = null; // the next showing tries again
          throw err;
        },
      );
      pending = loading;
    }
    return pending;
  };
  // Until loaded it suspends its Suspense boundary.
  function LazyChunk(props: P) {
    use(preload());
    return createElement(loaded as ComponentType<P>, props);
  }
  LazyChunk.displayName = name;
  return Object.assign(LazyChunk, { preload });
}

type IdleWindow = Window & { requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number };

export function isChunk<T>(component: T): component is T & Preloadable {
  return typeof component === 'function' && typeof (component as Partial<Preloadable>).preload === 'function';
}

// Fetches each of `chunks` not yet loaded, one per idle moment of the page, so that opening one later waits for
// nothing. A chunk that fails is left for its first showing.
export function preloadChunksWhenIdle(chunks: readonly Preloadable[], win: IdleWindow = window): void {
  const idle = (run: () => void) =>
    win.requestIdleCallback ? win.requestIdleCallback(run, { timeout: 2000 }) : win.setTimeout(run, 50);
  const next = (index: number) => {
    if (index >= chunks.length) return;
    idle(() => {
      chunks[index].preload().then(
        () => next(index + 1),
        () => next(index + 1),
      );
    });
  };
  next(0);
}
