// Scan to upload: a one-time code for the LAN upload page, shown as a QR code; the uploads made with it are
// followed phase by phase and land in the inbox. Exactly one token is held while the dialog is open.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../api/commands';
import { onLanUpload } from '../api/events';
import { Button } from '../components/Button';
import { DialogButtons, DialogError, Modal } from '../components/Modal';
import { useBaseMaps, type LanUploadEvent } from '../providers/BaseMapsProvider';
import { useListener, useMounted } from '../providers/useListener';
import { errorCode, errorText } from '../common/errorText';
import { logFailure } from '../common/failures';

interface LanSession {
  url: string;
  bookmarkUrl: string;
  token: string;
  qrSvg: string;
  reachable: boolean;
}

const phases = ['waiting', 'connected', 'uploading', 'done'] as const;
type Phase = (typeof phases)[number] | 'error';

// The SVG drawn as a picture, so nothing in it can run.
const svgSource = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

export function ScanUploadDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t, i18n } = useTranslation('inbox');
  const { ingest } = useBaseMaps();
  const mounted = useMounted();
  const [trusted, setTrusted] = useState(false);
  const [session, setSession] = useState<LanSession | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>('waiting');
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [received, setReceived] = useState<string[]>([]);
  const held = useRef<string | null>(null);
  // Only the newest request may hold its token: an answer that a later "New code" or a close overtook is
  // stopped at once, so no code stays valid that the dialog no longer shows.
  const round = useRef(0);

  const release = useCallback(() => {
    round.current += 1;
    const token = held.current;
    held.current = null;
    if (token !== null) api.lanUploadStop(token).catch(logFailure('[upload] stopping the LAN upload'));
  }, []);

  const newCode = useCallback(async () => {
    release();
    const mine = round.current;
    setSession(null);
    setStartError(null);
    setPhase('waiting');
    setReceived([]);
    setUploadError(null);
    try {
      const started = (await api.lanUploadStart()) as LanSession;
      if (!mounted.current || mine !== round.current)
        return api.lanUploadStop(started.token).catch(logFailure('[upload] stopping a LAN upload no longer wanted'));
      held.current = started.token;
      setSession(started);
    } catch (err) {
      if (mounted.current && mine === round.current) setStartError(errorCode(err, 'lan_server_unavailable'));
    }
  }, [release, mounted]);

  useEffect(() => {
    if (!open) return;
    api
      .cursorLinkTrusted()
      .then(
        (phone) => mounted.current && setTrusted(phone !== null && phone !== undefined),
        logFailure('[upload] reading the trusted phone'),
      );
    void newCode();
    return release;
  }, [open, newCode, release, mounted]);

  useListener(onLanUpload, (payload) => {
    const event = payload as LanUploadEvent | null;
    if (!event || held.current === null || event.token !== held.current) return;
    const next = event.phase as Phase;
    setPhase(next);
    if (next === 'error') return setUploadError(event.code || 'unknown');
    setUploadError(null);
    if (next === 'done' && event.basemap) {
      ingest(event.basemap);
      const name = event.basemap.originalFilename || event.filename || '';
      setReceived((list) => [name, ...list]);
    }
  });

  const close = () => {
    release();
    setSession(null);
    onClose();
  };

  const current = phase === 'error' ? 0 : phases.indexOf(phase);
  return (
    <Modal open={open} title={t('qr.title')} onClose={close} width={420}>
      <div data-testid="scan-upload" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
        <p style={{ margin: 0, color: 'var(--ink-1)' }}>{t('qr.hint')}</p>
        {trusted && <p style={{ margin: 0, color: 'var(--accent)', fontSize: 12 }}>{t('qr.appHint')}</p>}
        {startError && <DialogError>{errorText(i18n, startError)}</DialogError>}
        {session && !session.reachable && <p style={{ margin: 0, color: 'var(--warn)' }}>{t('qr.offline')}</p>}
        {session && (
          <>
            <div
              style={{ alignSelf: 'center', background: '#fff', padding: 12, borderRadius: 'var(--radius-control)' }}
            >
              <img
                data-testid="scan-qr"
                src={svgSource(session.qrSvg)}
                alt=""
                width={220}
                height={220}
                style={{ display: 'block' }}
              />
            </div>
            <div style={{ textAlign: 'center' }}>
              <div
                className="tovix-selectable"
                data-testid="scan-bookmark"
                style={{ fontFamily: 'var(--mono)', fontSize: 12, color: 'var(--ink-0)' }}
              >
                {session.bookmarkUrl}
              </div>
              <div style={{ fontSize: 11, color: 'var(--ink-2)' }}>{t('qr.bookmarkHint')}</div>
            </div>
          </>
        )}
        <ol
          data-testid="scan-phases"
          style={{ display: 'flex', gap: 12, listStyle: 'none', margin: 0, padding: 0, justifyContent: 'center' }}
        >
          {phases.map((name, at) => (
            <li
              key={name}
              data-phase={name}
              aria-current={at === current ? 'step' : undefined}
              style={{
                fontFamily: 'var(--mono)',
                fontSize: 11,
                color:
                  phase === 'error' && at === current ? 'var(--err)' : at <= current ? 'var(--accent)' : 'var(--ink-3)',
              }}
            >
              {t(`qr.phase.${name}`)}
            </li>
          ))}
        </ol>
        {uploadError && <DialogError>{errorText(i18n, uploadError)}</DialogError>}
        {received.length > 0 && (
          <div data-testid="scan-received" style={{ fontSize: 12 }}>
            <div style={{ color: 'var(--ink-0)' }}>{t('qr.received', { count: received.length })}</div>
            <ul style={{ margin: '4px 0 0', paddingLeft: 18, color: 'var(--ink-2)' }}>
              {received.slice(0, 4).map((name, at) => (
                <li key={at}>{name || t('untitled')}</li>
              ))}
            </ul>
          </div>
        )}
        <DialogButtons>
          <Button onClick={() => void newCode()}>{t('qr.regenerate')}</Button>
          <Button variant="primary" onClick={close}>
            {t('qr.done')}
          </Button>
        </DialogButtons>
      </div>
    </Modal>
  );
}
