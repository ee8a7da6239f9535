// The command bridge of every page: invoke native commands, listen to native events, send events to another
// window, and operate this page's window. Nothing else touches the shell's socket.
//
// The page learns its window label from ?label= in its URL and the launch token from #token= in its fragment.

import type { UnlistenFn } from './bridge';
import { pageBridge } from './page';

export { onShellGone } from './page';
import { applyDirective } from './window_directives';

export type { UnlistenFn } from './bridge';

/** Calls the native command `cmd` with one JSON argument object. Rejects with the command's JSON error value. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return pageBridge().invoke<T>(cmd, args ?? {});
}

/** Subscribes to a native event; the handler receives its payload. Resolves to the unlisten function. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return Promise.resolve(pageBridge().listen(event, (payload) => handler(payload as T)));
}

/** Sends an event to the page of the window labelled `label`. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return pageBridge().emitTo(label, event, payload ?? null);
}

/** This page's window label. */
export function windowLabel(): string {
  return pageBridge().label;
}

/** Operations of the window that hosts this page. */
export const currentWindow = {
  get label(): string {
    return windowLabel();
  },
  show: (): Promise<void> => pageBridge().windowOp('show'),
  hide: (): Promise<void> => pageBridge().windowOp('hide'),
  isVisible: (): Promise<boolean> => pageBridge().windowOp('isVisible'),
  minimize: (): Promise<void> => pageBridge().windowOp('minimize'),
  toggleMaximize: async (): Promise<boolean> => {
    const maximized = await pageBridge().windowOp<boolean>('toggleMaximize');
    applyDirective({ window: maximized ? 'maximize' : 'unmaximize' });
    return maximized;
  },
  isMaximized: (): Promise<boolean> => pageBridge().windowOp('isMaximized'),
  close: (): Promise<void> => pageBridge().windowOp('close'),
  setTitle: async (title: string): Promise<void> => {
    await pageBridge().windowOp('setTitle', { title });
    document.title = title;
  },
  setSize: async (width: number, height: number): Promise<void> => {
    await pageBridge().windowOp('setSize', { width, height });
    applyDirective({ window: 'setSize', width, height });
  },
  /** Calls `handler` with the new inner size (CSS pixels) whenever the window is resized. */
  onResized: (handler: (size: { width: number; height: number }) => void): UnlistenFn => {
    const listener = () => handler({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', listener);
    return () => window.removeEventListener('resize', listener);
  },
};

export { openUrl, openPath, revealItemInDir, installLinkOpener, appDataDir } from './opener';
