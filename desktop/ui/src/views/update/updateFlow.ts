// The update dialog's download phases, driven by the "tovix://app-update" events and by the command's own end.

export type Phase = 'prompt' | 'downloading' | 'done' | 'error';

export interface DownloadState {
  phase: Phase;
  received: number;
  total: number;
  code: string | null;
  /** The error came after a verified download: only the installer could not be started. */
  launchFailed?: boolean;
}

export const promptState: DownloadState = { phase: 'prompt', received: 0, total: 0, code: null };

export const startDownload = (size: number): DownloadState => ({
  phase: 'downloading',
  received: 0,
  total: Number.isFinite(size) && size > 0 ? size : 0,
  code: null,
});

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null);

const failed = (state: DownloadState, code: unknown): DownloadState => ({
  ...state,
  phase: 'error',
  code: typeof code === 'string' && code !== '' ? code : 'unknown',
  launchFailed: state.phase === 'done',
});

// The next state for one progress event, and whether the listener has done its work. After "done" the listener
// stays for one more event: the installer's launch can still fail (a refused elevation, no installer), and the
// dialog then offers a retry instead of waiting on "verifying" for ever.
export function onProgress(state: DownloadState, event: unknown): { state: DownloadState; release: boolean } {
  if (event === null || typeof event !== 'object') return { state, release: false };
  const { kind, received, total, code } = event as Record<string, unknown>;
  if (state.phase === 'done' && kind === 'error') return { state: failed(state, code), release: true };
  if (state.phase !== 'downloading') return { state, release: false };
  if (kind === 'progress') {
    const got = count(received);
    const of = count(total);
    return {
      state: { ...state, received: got ?? state.received, total: of !== null && of > 0 ? of : state.total },
      release: false,
    };
  }
  if (kind === 'done') return { state: { ...state, phase: 'done' }, release: false };
  if (kind === 'error') return { state: failed(state, code), release: true };
  return { state, release: false };
}

// A rejected download command: its text (or its code) is the error. It may come after "done" too, when the
// installer's launch failed and the command's answer overtook the error event: the dialog must not stay on
// "verifying" once its listener is gone.
export function onRejected(state: DownloadState, rejection: unknown): DownloadState {
  if (state.phase !== 'downloading' && state.phase !== 'done') return state;
  const code =
    typeof rejection === 'string'
      ? rejection
      : rejection !== null &&
          typeof rejection === 'object' &&
          typeof (rejection as { code?: unknown }).code === 'string'
        ? (rejection as { code: string }).code
        : 'unknown';
  return failed(state, code);
}

// Whole percent of the download, at most 100; null without a known total.
export const percent = (state: Pick<DownloadState, 'received' | 'total'>) =>
  state.total > 0 ? Math.min(100, Math.round((state.received / state.total) * 100)) : null;
