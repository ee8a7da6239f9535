// @vitest-environment jsdom
import { act } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => ({
  ...(await import('../../testing/fakeBridge')),
  appDataDir: vi.fn(() => Promise.reject('app_data_unavailable')),
  openPath: vi.fn(),
  revealItemInDir: vi.fn(),
}));
vi.mock('../../providers/NavigationProvider', () => ({ useNavigation: () => ({ navigate: vi.fn() }) }));

import { createI18n } from '../../boot/i18n';
import { answer, invoke, resetBridge } from '../../testing/fakeBridge';
import { buttonLabelled, hostEachTest } from '../../testing/host';
import { DiagnosticsView } from './DiagnosticsView';

describe('diagnostics view', () => {
  const page = hostEachTest();
  afterEach(() => {
    localStorage.clear();
    resetBridge();
  });

  const show = async (i18n = createI18n()) => {
    await act(async () =>
      page.root.render(
        <I18nextProvider i18n={i18n}>
          <DiagnosticsView />
        </I18nextProvider>,
      ),
    );
  };
  const click = async (label: string) => {
    const button = buttonLabelled(page.host, label);
    if (!button) throw new Error(`no button ${label}`);
    await act(async () => button.click());
  };

  it('reads a failed journal as empty, and shows the empty diagnosis and the upload error as text', async () => {
    answer({
      diagnostics_journal: () => Promise.reject('journal unreadable'),
      feedback_diagnose_usb: async () => ({ summary: 'bus 1: nothing', deviceCount: 0, logPath: '/l' }),
      feedback_upload_usb_diagnose: () => Promise.reject({ code: 'nothing_to_upload', status: null }),
    });
    await show();
    expect(invoke.mock.calls[0]).toEqual(['diagnostics_journal', { args: { limit: 100 } }]);
    expect(page.host.querySelector('[data-testid="diag-journal-empty"]')?.textContent).toBe(
      'No driver operations recorded yet.',
    );
    await click('Run diagnosis');
    expect(page.host.querySelector('[data-testid="diag-usb-result"]')?.textContent).toBe(
      'No USB devices were found. Check the cable and try again.',
    );
    await click('Send to support');
    expect(page.host.querySelector('[data-testid="diag-usb-message"]')?.textContent).toBe(
      'There is nothing to upload yet.',
    );
  });

  it('tells a sent diagnosis, and keeps the logs dialog and its description open with the error of a failed send', async () => {
    answer({
      diagnostics_journal: async () => [],
      feedback_diagnose_usb: async () => ({ summary: 'bus 1: phone', deviceCount: 1, logPath: '/l' }),
      feedback_upload_usb_diagnose: async () => ({ uploaded: true }),
      feedback_upload_logs: () => Promise.reject({ code: 'network_error', status: 0 }),
    });
    await show();
    await click('Run diagnosis');
    await click('Send to support');
    expect(page.host.querySelector('[data-testid="diag-usb-message"]')?.textContent).toBe('Diagnosis sent. Thank you!');
    await click('Send logs…');
    const area = page.host.querySelector('textarea') as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set?.call(area, ' it froze ');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click('Send');
    expect(invoke.mock.calls.at(-1)).toEqual([
      'feedback_upload_logs',
      { args: { language: 'en-US', description: 'it froze', title: null } },
    ]);
    const failed = 'Network error. Please check your connection and try again.';
    expect(page.host.querySelector('[data-testid="diag-logs-message"]')?.textContent).toBe(failed);
    expect(page.host.querySelector('textarea')?.value).toBe(' it froze ');
    expect(buttonLabelled(page.host, 'Send')?.disabled).toBe(false);
  });

  it('lists journal entries by outcome, and sends a trimmed description or null with the logs', async () => {
    answer({
      diagnostics_journal: async () => [
        {
          event_id: 'e1',
          at: '2026-01-02T03:04:05Z',
          event: 'driver_install',
          outcome: 'fail',
          code: 'pnputil_failed',
          hardware_id: 'USB\\VID_1',
        },
        { event_id: 'e2', at: '2026-01-02T03:00:00Z', event: 'odd.event', outcome: 'skipped' },
      ],
      feedback_upload_logs: async () => ({ uploaded: true }),
    });
    await show();
    const rows = page.host.querySelector('[data-testid="diag-journal-rows"]');
    expect(rows?.children).toHaveLength(2);
    expect(rows?.children[0].textContent).toContain('✕Driver installpnputil_failed');
    expect(rows?.children[1].textContent).toContain('–odd.event');
    await click('Send logs…');
    const area = page.host.querySelector('textarea') as HTMLTextAreaElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
      setter?.call(area, '   ');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click('Send');
    expect(invoke.mock.calls.at(-1)).toEqual([
      'feedback_upload_logs',
      { args: { language: 'en-US', description: null, title: null } },
    ]);
    expect(page.host.querySelector('[data-testid="diag-logs-message"]')?.textContent).toBe('Logs sent. Thank you!');
    expect(page.host.querySelector('textarea')).toBeNull();
  });

  // The stored word stays what it is on disk; each language shows its own word for it.
  it.each([
    ['en', ['Local cache', 'Cloud', 'Not on the server yet', 'usb_stick']],
    ['zh-Hans', ['本地缓存', '云端', '服务器暂无', 'usb_stick']],
  ])('names the package source of each journal row in %s', async (language, shown) => {
    answer({
      diagnostics_journal: async () =>
        ['cache', 'cloud', 'server_pending', 'usb_stick'].map((source, n) => ({
          event_id: `e${n}`,
          at: '2026-01-02T03:04:05Z',
          event: 'driver_lookup',
          outcome: 'ok',
          package_source: source,
        })),
    });
    const i18n = createI18n();
    await i18n.changeLanguage(language);
    await show(i18n);
    const rows = [...(page.host.querySelector('[data-testid="diag-journal-rows"]')?.children ?? [])];
    expect(rows.map((row) => row.querySelector('[data-testid="diag-journal-source"]')?.textContent)).toEqual(shown);
  });

  it('writes the journal times in the page language', async () => {
    const at = new Date(2026, 11, 16, 17, 40, 11).toISOString();
    answer({
      diagnostics_journal: async () => [{ event_id: 'e1', at, event: 'driver_install', outcome: 'ok' }],
    });
    const i18n = createI18n();
    await i18n.changeLanguage('zh-Hans');
    await show(i18n);
    const row = page.host.querySelector('[data-testid="diag-journal-rows"]')?.children[0];
    expect(row?.textContent).toMatch(/17:40:11$/);
  });

  it('keeps the switches in local storage', async () => {
    answer({ diagnostics_journal: async () => [] });
    await show();
    const runtime = page.host.querySelector('[data-testid="diag-switch-runtimeDebug"] [role="switch"]') as HTMLElement;
    await act(async () => runtime.click());
    expect(localStorage.getItem('tovix_runtime_perf_log')).toBe('1');
    const menu = page.host.querySelector('[data-testid="diag-switch-blockContextMenu"] [role="switch"]') as HTMLElement;
    expect(menu.getAttribute('aria-checked')).toBe('true');
    await act(async () => menu.click());
    expect(localStorage.getItem('tovix_block_context_menu_off')).toBe('1');
  });
});
