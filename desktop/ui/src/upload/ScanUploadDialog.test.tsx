// @vitest-environment jsdom
// The scan-to-upload dialog against a fake native side: one token held at a time, only its own events move the
// dialog, and every finished phone upload still reaches the inbox.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { act } from 'react';
import type { Root } from 'react-dom/client';
import { callsOf, commands, emitNative, issueToken, resetBridge, tokensOf } from '../testing/fakeBridge';
import { pressButton, quietConsole } from '../testing/host';
import { renderWithSession } from '../testing/renderPage';
import { BaseMapsProvider, useBaseMaps, type BaseMapsValue } from '../providers/BaseMapsProvider';
import { ScanUploadDialog } from './ScanUploadDialog';

quietConsole('info');

let inbox: BaseMapsValue;
function Probe() {
  inbox = useBaseMaps();
  return null;
}

let root: Root;
const host = document.createElement('div');
document.body.append(host);

async function open(onClose = () => {}, startAnswer?: () => unknown) {
  commands.set('basemaps_list', () => []);
  commands.set('cursor_link_trusted', () => null);
  commands.set('lan_upload_stop', () => null);
  commands.set(
    'lan_upload_start',
    startAnswer ??
      (() => {
        const n = issueToken();
        return {
          url: `http://192.0.2.1:8421/?t=t${n}`,
          bookmarkUrl: 'http://192.0.2.1:8421/',
          token: `t${n}`,
          qrSvg: '<svg/>',
          reachable: true,
        };
      }),
  );
  root = await renderWithSession(
    <BaseMapsProvider>
      <Probe />
      <ScanUploadDialog open onClose={onClose} />
    </BaseMapsProvider>,
    host,
  );
  if (!startAnswer) await vi.waitFor(() => expect(host.querySelector('[data-testid=scan-qr]')).not.toBeNull());
}

const emit = (payload: unknown) => act(async () => emitNative('tovix://lan-upload', payload));
const phase = () => host.querySelector('[aria-current=step]')?.getAttribute('data-phase');
const received = () => host.querySelector('[data-testid=scan-received]')?.textContent ?? '';
const stops = () => tokensOf('lan_upload_stop');
const press = (label: string) => pressButton(host, label);

afterEach(async () => {
  await act(async () => root.unmount());
  resetBridge();
});

describe('ScanUploadDialog', () => {
  it('follows only its own token, while every finished upload reaches the inbox', async () => {
    await open();
    expect(phase()).toBe('waiting');
    await emit({ phase: 'connected', token: 'other' });
    await emit({
      phase: 'done',
      token: 'other',
      filename: 'x.png',
      basemap: { id: 'm-other', originalFilename: 'x.jpg' },
    });
    expect(phase()).toBe('waiting');
    expect(received()).toBe('');
    expect(inbox.basemaps.map((m) => m.id)).toEqual(['m-other']);

    await emit({ phase: 'connected', token: 't1' });
    expect(phase()).toBe('connected');
    await emit({ phase: 'error', token: 't1', code: 'lan_read_failed' });
    expect(phase()).toBe('waiting');
    expect(host.textContent).toContain('The upload was interrupted. Please try again.');
    await emit({ phase: 'done', token: 't1', filename: 'y.png', basemap: { id: 'm1', originalFilename: 'y.jpg' } });
    await emit({ phase: 'done', token: 't1', filename: '', basemap: { id: 'm2', originalFilename: '' } });
    expect(phase()).toBe('done');
    expect(host.textContent).not.toContain('interrupted');
    expect(received()).toContain('Received 2');
    expect([...host.querySelectorAll('[data-testid=scan-received] li')].map((li) => li.textContent)).toEqual([
      'Untitled',
      'y.jpg',
    ]);
    expect(inbox.basemaps.map((m) => m.id)).toEqual(['m2', 'm1', 'm-other']);
  });

  it('holds one token at a time: a new code revokes the old one, and closing revokes the last', async () => {
    const onClose = vi.fn();
    await open(onClose);
    await emit({ phase: 'done', token: 't1', filename: 'y.png', basemap: { id: 'm1', originalFilename: 'y.jpg' } });
    await press('New code');
    await vi.waitFor(() => expect(callsOf('lan_upload_start')).toHaveLength(2));
    expect(stops()).toEqual(['t1']);
    expect(received()).toBe('');
    await emit({ phase: 'connected', token: 't1' });
    expect(phase()).toBe('waiting');
    await press('Done');
    expect(stops()).toEqual(['t1', 't2']);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('"New code" pressed twice before the answers come keeps only the newest token and stops the others', async () => {
    // Each start answers only when the test lets it, the answers in the order the test chooses.
    const pending: Array<() => void> = [];
    const onClose = vi.fn();
    await open(
      onClose,
      () =>
        new Promise((resolve) => {
          const token = `t${issueToken()}`;
          pending.push(() =>
            resolve({
              url: `http://192.0.2.1:8421/?t=${token}`,
              bookmarkUrl: 'b',
              token,
              qrSvg: '<svg/>',
              reachable: true,
            }),
          );
        }),
    );
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    await press('New code');
    await press('New code');
    expect(pending).toHaveLength(3);
    await act(async () => pending[2]()); // the newest answers first
    await act(async () => pending[0]());
    await act(async () => pending[1]());
    await vi.waitFor(() => expect(stops()).toEqual(['t1', 't2']));
    expect(host.querySelector('[data-testid=scan-qr]')).not.toBeNull();
    await emit({ phase: 'connected', token: 't3' });
    expect(phase()).toBe('connected');
    // A start still on its way when the dialog closes is stopped when it answers.
    await press('New code');
    await press('Done');
    expect(stops()).toEqual(['t1', 't2', 't3']);
    await act(async () => pending[3]());
    await vi.waitFor(() => expect(stops()).toEqual(['t1', 't2', 't3', 't4']));
  });

  it('says why when the upload server is not running', async () => {
    await open(undefined, () => Promise.reject('lan_server_unavailable'));
    await vi.waitFor(() =>
      expect(host.textContent).toContain('The local upload server is not running. Restart the app and try again.'),
    );
    expect(host.querySelector('[data-testid=scan-qr]')).toBeNull();
  });
});
