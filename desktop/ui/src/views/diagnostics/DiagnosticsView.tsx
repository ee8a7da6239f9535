// The hidden diagnostics view: USB diagnosis, log upload, the debug switches and the driver journal. Each section
// shows its own failures and leaves the rest of the view usable.

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { appDataDir, openPath, revealItemInDir } from '../../bridge';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import { setDiagnosticsUnlocked } from '../../providers/diagnosticsUnlock';
import { useNavigation } from '../../providers/NavigationProvider';
import { useMounted } from '../../providers/useListener';
import { ownErrorText } from '../../common/errorText';
import { timeOfDayText } from '../../common/formatters';
import { useNativeLanguage } from '../../providers/useNativeLanguage';
import { Card, Note, Switch, toneColour, ViewHeader } from '../parts';
import {
  fingerTrailModes,
  journalEntries,
  journalMark,
  readFingerTrailMode,
  readSwitch,
  storeFingerTrailMode,
  uploadErrorText,
  writeSwitch,
  type DebugSwitch,
  type JournalEntry,
} from './diagnosticsRules';
import { logFailure } from '../../common/failures';

type Message = { tone: 'ok' | 'err'; text: string } | null;
const Message = ({ message, testId }: { message: Message; testId?: string }) =>
  message && (
    <Note tone={message.tone}>
      <span data-testid={testId} role={message.tone === 'err' ? 'alert' : undefined}>
        {message.text}
      </span>
    </Note>
  );

const mono = { fontFamily: 'var(--mono)', fontSize: 11.5 } as const;

// Sends feedback and tells its outcome: `uploadedKey`'s text once sent (after `sent`), the upload's error text when
// it fails.
function useFeedbackUpload(send: () => Promise<unknown>, uploadedKey: string, sent?: () => void) {
  const { t, i18n } = useTranslation('diagnostics');
  const mounted = useMounted();
  const [uploading, setUploading] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const upload = async () => {
    setUploading(true);
    setMessage(null);
    try {
      await send();
      if (!mounted.current) return;
      sent?.();
      setMessage({ tone: 'ok', text: t(uploadedKey) });
    } catch (rejection) {
      if (mounted.current) setMessage({ tone: 'err', text: uploadErrorText(i18n, rejection) });
    } finally {
      if (mounted.current) setUploading(false);
    }
  };
  return { uploading, message, setMessage, upload };
}

function UsbDiagnosis() {
  const { t } = useTranslation('diagnostics');
  const language = useNativeLanguage();
  const mounted = useMounted();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ summary: string; deviceCount: number } | null>(null);
  const [failed, setFailed] = useState(false);
  const { uploading, message, setMessage, upload } = useFeedbackUpload(
    () => api.feedbackUploadUsbDiagnose(language.current),
    'usbDiagnose.uploaded',
  );
  const run = async () => {
    setRunning(true);
    setFailed(false);
    try {
      const answer = (await api.feedbackDiagnoseUsb()) as { summary?: unknown; deviceCount?: unknown };
      if (!mounted.current) return;
      setResult({ summary: String(answer?.summary ?? ''), deviceCount: Number(answer?.deviceCount ?? 0) });
      setMessage(null);
    } catch {
      if (mounted.current) setFailed(true);
    } finally {
      if (mounted.current) setRunning(false);
    }
  };
  return (
    <Card title={t('usbDiagnose.title')} testId="diag-usb">
      <Note>{t('usbDiagnose.description')}</Note>
      <Button disabled={running} onClick={() => void run()}>
        {t(running ? 'usbDiagnose.running' : 'usbDiagnose.run')}
      </Button>
      {failed && <Message message={{ tone: 'err', text: t('errors.diagnose_failed') }} />}
      {result && (
        <>
          <pre
            data-testid="diag-usb-result"
            style={{
              ...mono,
              maxHeight: 240,
              overflow: 'auto',
              background: 'var(--surface-2)',
              padding: 8,
              borderRadius: 4,
              whiteSpace: 'pre-wrap',
            }}
          >
            {result.deviceCount === 0 ? t('usbDiagnose.emptyResult') : result.summary}
          </pre>
          <Note>{t('usbDiagnose.privacyNote')}</Note>
          <Button disabled={uploading} onClick={() => void upload()}>
            {t(uploading ? 'uploadLogs.uploading' : 'usbDiagnose.upload')}
          </Button>
        </>
      )}
      <Message message={message} testId="diag-usb-message" />
    </Card>
  );
}

function LogUpload() {
  const { t } = useTranslation('diagnostics');
  const language = useNativeLanguage();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const description = text.trim();
  const { uploading, message, upload } = useFeedbackUpload(
    () => api.feedbackUploadLogs(language.current, description === '' ? null : description),
    'uploadLogs.uploaded',
    () => {
      setOpen(false);
      setText('');
    },
  );
  return (
    <Card title={t('uploadLogs.title')} testId="diag-logs">
      <Note>{t('uploadLogs.description')}</Note>
      <Note>{t('uploadLogs.privacyNote')}</Note>
      <Button onClick={() => setOpen(true)}>{t('uploadLogs.upload')}</Button>
      <Message message={message} testId="diag-logs-message" />
      <Modal open={open} title={t('uploadLogs.title')} width={520} onClose={() => !uploading && setOpen(false)}>
        <p style={{ margin: '0 0 8px', color: 'var(--ink-1)' }}>{t('uploadLogs.modalIntro')}</p>
        <textarea
          rows={4}
          value={text}
          placeholder={t('uploadLogs.placeholder')}
          onChange={(event) => setText(event.target.value)}
          style={{
            width: '100%',
            boxSizing: 'border-box',
            background: 'var(--surface-2)',
            color: 'var(--ink-0)',
            border: '1px solid var(--line)',
            borderRadius: 4,
            font: 'inherit',
            padding: 6,
          }}
        />
        <Note>{t('uploadLogs.privacyNote')}</Note>
        {open && message?.tone === 'err' && <Message message={message} />}
        <DialogButtons style={{ marginTop: 8 }}>
          <Button disabled={uploading} onClick={() => setOpen(false)}>
            {t('uploadLogs.cancel')}
          </Button>
          <Button variant="primary" disabled={uploading} onClick={() => void upload()}>
            {t(uploading ? 'uploadLogs.uploading' : 'uploadLogs.submit')}
          </Button>
        </DialogButtons>
      </Modal>
    </Card>
  );
}

function SwitchCard({ name, note }: { name: DebugSwitch; note?: (on: boolean) => ReactNode }) {
  const { t } = useTranslation('diagnostics');
  const [on, setOn] = useState(() => readSwitch(name));
  return (
    <Card
      title={t(`${name}.title`)}
      testId={`diag-switch-${name}`}
      aside={
        <Switch
          on={on}
          label={t(on ? `${name}.enabled` : `${name}.disabled`)}
          onChange={(next) => {
            writeSwitch(name, next);
            setOn(next);
          }}
        />
      }
    >
      <Note>{t(`${name}.description`)}</Note>
      {note?.(on)}
    </Card>
  );
}

function FingerTrails() {
  const { t } = useTranslation('diagnostics');
  const [mode, setMode] = useState(readFingerTrailMode);
  return (
    <Card title={t('fingerTrails.title')} testId="diag-finger-trails">
      <Note>{t('fingerTrails.description')}</Note>
      <div style={{ display: 'flex', gap: 6 }}>
        {fingerTrailModes.map((name) => (
          <Button
            key={name}
            aria-pressed={mode === name}
            variant={mode === name ? 'active' : 'default'}
            onClick={() => {
              storeFingerTrailMode(name);
              setMode(name);
            }}
          >
            {t(`fingerTrails.modes.${name}`)}
          </Button>
        ))}
      </div>
      <Note>{t(`fingerTrails.notes.${mode}`)}</Note>
    </Card>
  );
}

function Journal() {
  const { t, i18n } = useTranslation('diagnostics');
  const mounted = useMounted();
  const [entries, setEntries] = useState<JournalEntry[] | null>(null);
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<{ path: string; count: number } | null>(null);
  const [exportFailed, setExportFailed] = useState(false);
  const read = useCallback(() => {
    api.diagnosticsJournal(100).then(
      (answer) => mounted.current && setEntries(journalEntries(answer)),
      () => mounted.current && setEntries([]),
    );
  }, [mounted]);
  useEffect(read, [read]);
  const exportJournal = async () => {
    setExporting(true);
    setExportFailed(false);
    try {
      const answer = (await api.diagnosticsExport()) as { path?: unknown; count?: unknown };
      if (mounted.current) setExported({ path: String(answer?.path ?? ''), count: Number(answer?.count ?? 0) });
    } catch {
      if (mounted.current) {
        setExported(null);
        setExportFailed(true);
      }
    } finally {
      if (mounted.current) setExporting(false);
    }
  };
  return (
    <Card
      title={t('journal.title')}
      testId="diag-journal"
      aside={
        <span style={{ display: 'flex', gap: 6 }}>
          <Button onClick={read}>{`↻ ${t('refresh')}`}</Button>
          <Button disabled={exporting} onClick={() => void exportJournal()}>
            {t(exporting ? 'journal.exporting' : 'journal.export')}
          </Button>
        </span>
      }
    >
      <Note>{t('journal.description')}</Note>
      <Note>{t('journal.privacyNote')}</Note>
      {exported && (
        <Note tone="ok">
          {t('journal.exported', { count: exported.count })} <span style={mono}>{exported.path}</span>{' '}
          <Button
            onClick={() =>
              void revealItemInDir(exported.path).catch(logFailure('[diagnostics] showing the export in its folder'))
            }
          >
            {t('journal.reveal')}
          </Button>
        </Note>
      )}
      {exportFailed && <Message message={{ tone: 'err', text: t('errors.export_failed') }} />}
      {entries === null ? (
        <Note>{t('loading')}</Note>
      ) : entries.length === 0 ? (
        <Note>
          <span data-testid="diag-journal-empty">{t('journal.empty')}</span>
        </Note>
      ) : (
        <div data-testid="diag-journal-rows">
          {entries.map((entry) => {
            const { mark, tone } = journalMark(entry.outcome);
            return (
              <div
                key={entry.event_id}
                style={{
                  display: 'flex',
                  gap: 8,
                  padding: '3px 0',
                  borderBottom: '1px solid var(--line)',
                  fontSize: 12,
                }}
              >
                <span style={{ color: toneColour[tone], width: 12 }}>{mark}</span>
                <span style={{ color: 'var(--ink-0)' }}>
                  {ownErrorText(i18n, 'diagnostics', entry.event, 'journal.events') ?? entry.event}
                </span>
                {entry.code && <span style={{ ...mono, color: toneColour[tone] }}>{entry.code}</span>}
                {entry.package_source && (
                  <span data-testid="diag-journal-source" style={{ color: 'var(--ink-2)' }}>
                    {ownErrorText(i18n, 'diagnostics', entry.package_source, 'journal.sources') ?? entry.package_source}
                  </span>
                )}
                {entry.hardware_id && <span style={{ ...mono, color: 'var(--ink-2)' }}>{entry.hardware_id}</span>}
                <span style={{ marginLeft: 'auto', color: 'var(--ink-3)' }}>
                  {timeOfDayText(entry.at, i18n.language)}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}

export function DiagnosticsView() {
  const { t } = useTranslation('diagnostics');
  const { navigate } = useNavigation();
  const [dataDirFailed, setDataDirFailed] = useState(false);
  const openDataDir = async () => {
    setDataDirFailed(false);
    try {
      await openPath(await appDataDir());
    } catch {
      setDataDirFailed(true);
    }
  };
  const onOff = (name: DebugSwitch) => (on: boolean) => <Note>{t(`${name}.${on ? 'onNote' : 'offNote'}`)}</Note>;
  return (
    <section data-testid="view-diagnostics" style={{ padding: 24, overflow: 'auto' }}>
      <ViewHeader
        title={t('title')}
        actions={
          <>
            <Button onClick={() => void openDataDir()}>{t('openDataDir')}</Button>
            <Button
              onClick={() => {
                setDiagnosticsUnlocked(false);
                navigate('home');
              }}
            >
              {t('hideView')}
            </Button>
          </>
        }
      >
        <Note>{t('subtitle')}</Note>
        {dataDirFailed && <Note tone="err">{t('errors.app_data_unavailable')}</Note>}
      </ViewHeader>
      <UsbDiagnosis />
      <LogUpload />
      <SwitchCard name="calibrationUpload" note={() => <Note>{t('calibrationUpload.consent')}</Note>} />
      <SwitchCard name="blockContextMenu" note={onOff('blockContextMenu')} />
      <SwitchCard name="runtimeDebug" note={onOff('runtimeDebug')} />
      <FingerTrails />
      <SwitchCard name="aimingDebug" note={onOff('aimingDebug')} />
      <Journal />
    </section>
  );
}
