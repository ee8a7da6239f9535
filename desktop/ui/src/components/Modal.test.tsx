// @vitest-environment jsdom
// Dialogs opened above each other: one Escape closes the topmost only, the next one the dialog below it.
import { describe, expect, it, vi } from 'vitest';
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Modal } from './Modal';
import { openingGuardMs } from './openingGuard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Stack({ names }: { names: string[] }) {
  const [open, setOpen] = useState(names);
  return (
    <>
      {names.map((name) => (
        <Modal
          key={name}
          open={open.includes(name)}
          title={name}
          onClose={() => setOpen((list) => list.filter((n) => n !== name))}
        >
          {name}
        </Modal>
      ))}
      {/* Opened after the others, from inside the page: it lies on top. */}
      <Late onTop={!open.includes('gone')} />
    </>
  );
}

function Late({ onTop }: { onTop: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" data-testid="open-late" onClick={() => setOpen(true)} />
      <Modal open={open && onTop} title="late" onClose={() => setOpen(false)}>
        late
      </Modal>
    </>
  );
}

const titles = (host: HTMLElement) => [...host.querySelectorAll('[role=dialog] strong')].map((e) => e.textContent);
const escape = () =>
  act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

describe('Modal', () => {
  it('closes only the topmost dialog on each Escape', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<Stack names={['settings', 'confirm']} />));
    await act(async () => host.querySelector<HTMLElement>('[data-testid=open-late]')!.click());
    expect(titles(host)).toEqual(['settings', 'confirm', 'late']);
    await escape();
    expect(titles(host)).toEqual(['settings', 'confirm']);
    await escape();
    expect(titles(host)).toEqual(['settings']);
    await escape();
    expect(titles(host)).toEqual([]);
    await escape(); // nothing left to close
    await act(async () => root.unmount());
    host.remove();
  });

  // A double click on the button that opens a dialog: the first click opens it, the second press lands on the new
  // backdrop and must leave it open; a later single press on the backdrop closes it, one inside the box does not.
  it('stays open under the second press of the double click that opened it', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<Late onTop />));
    const press = (target: Element, detail: number) =>
      act(async () => void target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail })));
    await act(async () => host.querySelector<HTMLElement>('[data-testid=open-late]')!.click());
    const backdrop = () => host.querySelector('[role=presentation]')!;
    await press(backdrop(), 2);
    expect(titles(host)).toEqual(['late']);
    await press(host.querySelector('[role=dialog]')!, 1);
    expect(titles(host)).toEqual(['late']);
    await act(async () => void (await new Promise((done) => setTimeout(done, openingGuardMs + 20))));
    await press(backdrop(), 1);
    expect(titles(host)).toEqual([]);
    await act(async () => root.unmount());
    host.remove();
  });

  // The dialog's own buttons: a click that comes in its first moments is the tail of the click that opened it.
  it('takes no pointer click in its first moments, a click from the keyboard at once, and any click afterwards', async () => {
    vi.useFakeTimers();
    try {
      const host = document.createElement('div');
      document.body.append(host);
      const root = createRoot(host);
      const kept = vi.fn();
      const Asking = () => {
        const [open, setOpen] = useState(false);
        return (
          <>
            <button type="button" data-testid="ask" onClick={() => setOpen(true)} />
            <Modal open={open} title="ask" onClose={() => setOpen(false)}>
              <button type="button" data-testid="keep" onClick={kept} />
            </Modal>
          </>
        );
      };
      await act(async () => root.render(<Asking />));
      const click = (testId: string, detail: number) =>
        act(
          async () =>
            void host
              .querySelector(`[data-testid=${testId}]`)!
              .dispatchEvent(new MouseEvent('click', { bubbles: true, detail })),
        );
      await click('ask', 1);
      expect(host.querySelector('[role=dialog]')!.getAttribute('aria-disabled')).toBe('true');
      await click('keep', 2);
      await click('keep', 1);
      expect(kept).not.toHaveBeenCalled();
      await click('keep', 0);
      expect(kept).toHaveBeenCalledTimes(1);
      await act(async () => void vi.advanceTimersByTime(openingGuardMs));
      expect(host.querySelector('[role=dialog]')!.hasAttribute('aria-disabled')).toBe(false);
      await click('keep', 1);
      expect(kept).toHaveBeenCalledTimes(2);
      await act(async () => root.unmount());
      host.remove();
    } finally {
      vi.useRealTimers();
    }
  });
});
