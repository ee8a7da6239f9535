// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, Suspense, type ComponentType } from 'react';
import type { Root } from 'react-dom/client';
import { createI18n } from './i18n';
import { chunksWaitFor, lazyChunk, preloadChunksWhenIdle } from './chunks';
import { NavigationProvider, useNavigation, type NavigationValue } from '../providers/NavigationProvider';
import { rootOnNewHost, unmountRoots } from '../testing/host';
import { later } from '../testing/later';

createI18n();

let root: Root | null = null;
afterEach(() => {
  unmountRoots();
  document.body.innerHTML = '';
  chunksWaitFor(() => Promise.resolve());
});

// Lets every promise waiting on what the test settled run, and React take up what they woke.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const view =
  (text: string): ComponentType =>
  () => <p>{text}</p>;

async function render(element: React.ReactNode) {
  root = rootOnNewHost();
  await act(async () => root!.render(element));
}

describe('chunks', () => {
  it("a chunk shows its boundary's fallback until both its code and the texts are there, then itself; once loaded it shows at once", async () => {
    const code = later<ComponentType>();
    const texts = later<void>();
    chunksWaitFor(() => texts.promise);
    const Usb = lazyChunk('Usb', () => code.promise);
    await render(
      <Suspense fallback={<p>waiting</p>}>
        <Usb />
      </Suspense>,
    );
    expect(document.body.textContent).toBe('waiting');
    code.resolve(view('usb view'));
    await settle();
    expect(document.body.textContent).toBe('waiting');
    texts.resolve();
    await settle();
    expect(document.body.textContent).toBe('usb view');

    // Shown again, it renders in the same pass: no fallback frame.
    act(() => root!.unmount());
    document.body.innerHTML = '';
    await render(
      <Suspense fallback={<p>waiting</p>}>
        <Usb />
      </Suspense>,
    );
    expect(document.body.textContent).toBe('usb view');
  });

  it('a chunk that failed to load is fetched again the next time', async () => {
    const load = vi
      .fn<() => Promise<ComponentType>>()
      .mockRejectedValueOnce(new Error('gone'))
      .mockResolvedValue(view('app view'));
    const App = lazyChunk('App', load);
    await expect(App.preload()).rejects.toThrow('gone');
    await App.preload();
    expect(load).toHaveBeenCalledTimes(2);
    await render(<App />);
    expect(document.body.textContent).toBe('app view');
  });

  it('preloading takes the chunks one idle moment each, in order, past one that fails', async () => {
    const order: string[] = [];
    const chunk = (name: string, fails = false) =>
      lazyChunk(name, async () => {
        order.push(name);
        if (fails) throw new Error('gone');
        return view(name);
      });
    const idle: (() => void)[] = [];
    const win = { requestIdleCallback: (run: () => void) => idle.push(run) } as unknown as Window;
    preloadChunksWhenIdle([chunk('a'), chunk('b', true), chunk('c')], win);
    for (const expected of [['a'], ['a', 'b'], ['a', 'b', 'c']]) {
      expect(idle).toHaveLength(1);
      await act(async () => idle.shift()!());
      expect(order).toEqual(expected);
    }
    expect(idle).toHaveLength(0);
  });

  it('navigating to a view whose chunk is on its way keeps the view before it on the screen', async () => {
    const code = later<ComponentType>();
    const views: Record<string, ComponentType> = { home: view('home view'), usb: lazyChunk('Usb', () => code.promise) };
    let nav: NavigationValue | null = null;
    function Current() {
      nav = useNavigation();
      const Shown = views[nav.view];
      return (
        <Suspense fallback={<p>blank</p>}>
          <Shown />
        </Suspense>
      );
    }
    await render(
      <NavigationProvider>
        <Current />
      </NavigationProvider>,
    );
    expect(document.body.textContent).toContain('home view');
    await act(async () => nav!.navigate('usb'));
    expect(document.body.textContent).toContain('home view');
    expect(document.body.textContent).not.toContain('blank');
    code.resolve(view('usb view'));
    await settle();
    expect(document.body.textContent).toContain('usb view');
    expect(nav!.view).toBe('usb');
  });
});
