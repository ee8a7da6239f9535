// The update dialog of the main page: the new version's notes, then the download with its progress, handed over to
// the installer by the native side. Escape does nothing to it, and, as the topmost dialog, closes none under it; a
// forced update cannot be dismissed, and holds Escape for itself while open.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appUpdateDownload } from '../../api/commands';
import { onAppUpdate } from '../../api/events';
import { type UnlistenFn } from '../../bridge';
import { Button } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { DialogButtons, DialogFrame, useDialogStack } from '../../components/Modal';
import { useOpeningGuard } from '../../components/openingGuard';
import { useUpdate } from '../../providers/UpdateProvider';
import { requestWindowClose } from '../../common/closeGuard';
import { ReleaseNotes } from './ReleaseNotes';
import { onProgress, onRejected, percent, promptState, startDownload, type DownloadState } from './updateFlow';
import { logFailure } from '../../common/failures';
import { errorText, ownErrorText } from '../../common/errorText';
import type { i18n as I18n } from 'i18next';

// A failed download or launch in words: the update's own for its codes, the common ones for the cloud's and the rest.
export const failureWords = (i18n: I18n, code: string) => ownErrorText(i18n, 'update', code) ?? errorText(i18n, code);

const ignoreEscape = () => {};

// While the download or the installer's start runs, the line above says what is happening; the one button, disabled,
// only shows that it is busy, so the state is not said twice.
const BusyButton = ({ label }: { label: string }) => (
  <Button disabled aria-label={label} title={label}>
    <Icon name="hourglass" />
  </Button>
);

export function UpdateDialog() {
  const { t, i18n } = useTranslation('update');
  const { pendingUpdate, dialogOpen, snooze, closeDialog } = useUpdate();
  const [state, setState] = useState<DownloadState>(promptState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const listener = useRef<{ release: () => void } | null>(null);
  const open = dialogOpen && pendingUpdate !== null;
  const forced = pendingUpdate?.force === true;

  const release = () => {
    listener.current?.release();
    listener.current = null;
  };

  useEffect(() => {
    if (!open) return;
    release();
    setState(promptState);
  }, [open, pendingUpdate?.versionName]);

  useEffect(() => release, []);

  useDialogStack(open, ignoreEscape);
  const guard = useOpeningGuard(open);

  useEffect(() => {
    if (!open || !forced) return;
    const hold = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', hold, true);
    return () => window.removeEventListener('keydown', hold, true);
  }, [open, forced]);

  if (!open || !pendingUpdate) return null;
  const update = pendingUpdate;
  const settle = (next: DownloadState) => {
    stateRef.current = next;
    setState(next);
  };

  const download = () => {
    release();
    settle(startDownload(update.size));
    let unlisten: UnlistenFn | null = null;
    let released = false;
    const handle = {
      release: () => {
        released = true;
        unlisten?.();
      },
    };
    listener.current = handle;
    onAppUpdate((event) => {
      if (released) return;
      const { state: next, release: done } = onProgress(stateRef.current, event);
      settle(next);
      if (done && listener.current === handle) release();
    }).then((fn) => (released ? fn() : (unlisten = fn)), logFailure('[update] listening to the download'));
    appUpdateDownload(update.url, update.md5, update.size, update.versionName).catch((rejection) => {
      if (listener.current !== handle) return;
      settle(onRejected(stateRef.current, rejection));
      release();
    });
  };

  const { phase } = state;
  const declinable = !forced && (phase === 'prompt' || phase === 'error');
  const pct = percent(state);
  return (
    <DialogFrame
      guard={guard}
      layer={1100}
      shade="rgba(0, 0, 0, 0.7)"
      testId="update-dialog"
      onBackdropPress={() => declinable && closeDialog()}
      box={{ width: 460, maxWidth: '92%', maxHeight: '86%' }}
      title={t('title', { version: update.versionName })}
      close={!forced && phase === 'prompt' ? { label: t('close'), onClose: closeDialog } : undefined}
    >
      <div style={{ padding: 16, overflow: 'auto' }}>
        <div style={{ fontSize: 11, fontWeight: 600, color: 'var(--ink-2)', marginBottom: 6 }}>{t('notesTitle')}</div>
        <ReleaseNotes markdown={update.notices ?? ''} />
        {phase === 'downloading' && (
          <div style={{ marginTop: 12 }}>
            <div style={{ height: 6, borderRadius: 3, background: 'var(--surface-2)', overflow: 'hidden' }}>
              <div
                data-testid="update-progress"
                style={{
                  height: '100%',
                  width: pct === null ? '100%' : `${pct}%`,
                  opacity: pct === null ? 0.4 : 1,
                  background: 'var(--accent)',
                }}
              />
            </div>
            <p style={{ margin: '6px 0 0', color: 'var(--ink-2)' }}>
              {pct === null ? t('downloading') : t('downloadingPct', { pct })}
            </p>
          </div>
        )}
        {phase === 'done' && <p style={{ margin: '12px 0 0', color: 'var(--ink-1)' }}>{t('verifying')}</p>}
        {phase === 'error' && (
          <p role="alert" style={{ margin: '12px 0 0', color: 'var(--err)' }}>
            {t(state.launchFailed ? 'launchFailed' : 'failed', { code: failureWords(i18n, state.code ?? 'unknown') })}
          </p>
        )}
        <DialogButtons style={{ marginTop: 16 }}>
          {(phase === 'downloading' || phase === 'done') && (
            <BusyButton label={t(phase === 'done' ? 'verifying' : 'downloading')} />
          )}
          {(phase === 'prompt' || phase === 'error') && (
            <>
              {forced ? (
                <Button variant="danger" onClick={requestWindowClose}>
                  {t('exit')}
                </Button>
              ) : (
                <>
                  <Button onClick={snooze}>{t('remindLater')}</Button>
                  <Button onClick={closeDialog}>{t('cancel')}</Button>
                </>
              )}
              <Button variant="primary" onClick={download}>
                {t(phase === 'error' ? 'retry' : 'upgradeNow')}
              </Button>
            </>
          )}
        </DialogButtons>
      </div>
    </DialogFrame>
  );
}
