import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { ReleaseNotes } from './ReleaseNotes';
import { openableUrl } from './releaseNotes';
import { onProgress, onRejected, percent, promptState, startDownload, type DownloadState } from './updateFlow';

describe('release notes', () => {
  it.each<[unknown, string | null]>([
    ['https://tovix.example/notes', 'https://tovix.example/notes'],
    ['http://tovix.example', 'http://tovix.example/'],
    ['mailto:support@tovix.example', 'mailto:support@tovix.example'],
    ['javascript:alert(1)', null],
    ['JAVASCRIPT:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['tel:+123', null],
    ['/relative/path', null],
    ['notes.html', null],
    ['', null],
    [undefined, null],
  ])('a link to %j opens %j', (href, opened) => {
    expect(openableUrl(href)).toBe(opened);
  });

  it('renders paragraphs, lists, links and code, and neither raw HTML nor images', () => {
    const html = renderToStaticMarkup(
      <ReleaseNotes
        markdown={[
          'Faster **aiming** with `dpad`.',
          '',
          '- one',
          '- two',
          '',
          '<script>window.evil = 1</script><b onclick="x()">bold</b>',
          '',
          '![shot](https://tovix.example/shot.png)',
          '',
          '[site](https://tovix.example/) [bad](javascript:alert(1)) [rel](./x)',
        ].join('\n')}
      />,
    );
    expect(html).toContain('<strong>aiming</strong>');
    expect(html).toMatch(/<code[^>]*>dpad<\/code>/);
    expect(html).toMatch(/<ul[^>]*>\s*<li[^>]*>one<\/li>/);
    expect(html).not.toMatch(/script|onclick|<b>|<img|shot\.png/);
    expect(html).toMatch(/<a href="https:\/\/tovix\.example\/"[^>]*>site<\/a>/);
    expect(html).toMatch(/<a style="[^"]*">bad<\/a>/);
    expect(html).toMatch(/<a style="[^"]*">rel<\/a>/);
  });
});

describe('update download phases', () => {
  const downloading = startDownload(1000);
  const step = (state: DownloadState, ...events: unknown[]) =>
    events.reduce<{ state: DownloadState; release: boolean }>((acc, e) => onProgress(acc.state, e), {
      state,
      release: false,
    });

  it('follows progress, takes a reported total, and ends on done or error', () => {
    expect(step(downloading, { kind: 'progress', received: 250, total: 0 })).toEqual({
      state: { phase: 'downloading', received: 250, total: 1000, code: null },
      release: false,
    });
    expect(step(downloading, { kind: 'progress', received: 250, total: 2000 }).state.total).toBe(2000);
    expect(step(downloading, { kind: 'done' }).state.phase).toBe('done');
    expect(step(downloading, { kind: 'error', code: 'md5_mismatch' })).toMatchObject({
      state: { phase: 'error', code: 'md5_mismatch' },
      release: true,
    });
  });

  it('turns a failed installer launch after "done" into an error that offers retry', () => {
    expect(step(downloading, { kind: 'done' }, { kind: 'error', code: 'launch_failed' })).toMatchObject({
      state: { phase: 'error', code: 'launch_failed', launchFailed: true },
      release: true,
    });
    expect(step(downloading, { kind: 'error', code: 'md5_mismatch' }).state.launchFailed).toBe(false);
    // The command's own answer may overtake the event.
    expect(onRejected({ ...downloading, phase: 'done' }, 'uac_cancelled')).toMatchObject({
      phase: 'error',
      code: 'uac_cancelled',
      launchFailed: true,
    });
    expect(step(promptState, { kind: 'error', code: 'x' }).state).toBe(promptState);
  });

  it('takes a rejection of the command as the error text', () => {
    expect(onRejected(downloading, 'download_failed: 404').code).toBe('download_failed: 404');
    expect(onRejected(downloading, { code: 'network_error' }).code).toBe('network_error');
    expect(onRejected(promptState, 'late')).toBe(promptState);
  });

  it.each<[number, number, number | null]>([
    [0, 1000, 0],
    [499, 1000, 50],
    [1000, 1000, 100],
    [1500, 1000, 100],
    [300, 0, null],
  ])('%i of %i bytes is %j percent', (received, total, pct) => {
    expect(percent({ received, total })).toBe(pct);
  });
});
