// The calibration step: once the paired phone has told its model, it shows the stored calibration of that model
// and runs a new one through a HID session of its own (touch and pen), which lives exactly as long as the run. A
// profile being edited gets the phone's calibration selected for it.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../api/commands';
import type { DeviceFingerprint } from '../api/companionLink';
import { onCursorLinkCal } from '../api/events';
import { pageCalibrationOps } from '../calibration/pageOps';
import { calibrationDeviceKey, isDeviceCalibration, type DeviceCalibration } from '../calibration/record';
import { runDeviceCalibration, type CalibrationProgress, type CalibrationTarget } from '../calibration/run';
import { Button } from '../components/Button';
import { useDevice } from '../providers/DeviceProvider';
import { readiness } from '../providers/deviceStatus';
import { useOutputMethod } from '../providers/outputMethod';
import { useListener, useMounted } from '../providers/useListener';
import { useVerification } from '../providers/VerificationProvider';
import { errorText } from '../common/errorText';
import { nativeLanguage } from '../common/language';
import { readCalibrationUploadOff } from '../common/storage';
import { calibrationSessionStart, hasUsableOutput, type CalibrationOutputInputs } from './calibrationRules';
import { logFailure } from '../common/failures';

export interface CalibrationStepProps {
  connected: boolean;
  /** A phone is trusted, though perhaps offline: the hint then asks for that phone, not for a pairing. */
  paired?: boolean;
  profileId?: string | null;
  onCalibrated?: () => void;
}

type RunState =
  | { kind: 'idle' }
  | {
      kind: 'running';
      target: CalibrationTarget;
      targetNumber: number;
      targetCount: number;
      source?: 'padTouch' | 'penCursor';
      seedNumber: number;
      pointNumber: number;
      pointCount: number;
    }
  | { kind: 'done'; ok: true; model: string }
  | { kind: 'done'; ok: false; code: string };

const starting: RunState = {
  kind: 'running',
  target: 'portrait',
  targetNumber: 0,
  targetCount: 3,
  seedNumber: 1,
  pointNumber: 0,
  pointCount: 3,
};

const fromProgress = (p: CalibrationProgress): RunState => ({
  kind: 'running',
  target: p.target,
  targetNumber: p.targetIndex + 1,
  targetCount: p.totalTargets,
  source: p.source,
  seedNumber: (p.seedIndex ?? 0) + 1,
  pointNumber: p.sampleIndex + 1,
  pointCount: p.totalPoints,
});

// Any failure of these reads counts as "none".
const recordOf = (deviceKey: string) =>
  api.calibrationGet(deviceKey).then(
    (answer) => (isDeviceCalibration(answer) ? answer : null),
    () => null,
  );

// Selects the phone's calibration for the profile unless it already is the profile's choice; true when it was.
async function selectForProfile(profileId: string, deviceKey: string): Promise<boolean> {
  const selection = await api.profileCalibrationGet(profileId).catch(() => null);
  if (selection?.selectedDeviceKey === deviceKey) return false;
  return api.profileCalibrationSelect(profileId, deviceKey).then(
    () => true,
    () => false,
  );
}

function useOutputInputs(): CalibrationOutputInputs {
  const { snapshot } = useDevice();
  const verification = useVerification();
  const { effectiveMethod, serialPort } = useOutputMethod();
  const readyPhoneIds = (snapshot.phones ?? [])
    .filter((p) => readiness(p, verification.get(p)) === 'ready')
    .map((p) => p.platformId);
  return { effectiveMethod, serialPort, snapshot, readyPhoneIds };
}

export function CalibrationStep({ connected, paired = false, profileId = null, onCalibrated }: CalibrationStepProps) {
  const { t, i18n } = useTranslation('editor', { keyPrefix: 'global.cursor.calibrate' });
  const mounted = useMounted();
  const output = useOutputInputs();
  const [fingerprint, setFingerprint] = useState<DeviceFingerprint | null>(null);
  const [record, setRecord] = useState<DeviceCalibration | null>(null);
  const [run, setRun] = useState<RunState>({ kind: 'idle' });
  const notify = useRef(onCalibrated);
  notify.current = onCalibrated;

  // What the phone is, what is stored for it, and the profile's choice of it.
  const learn = async (fp: DeviceFingerprint, stillWanted: () => boolean) => {
    setFingerprint(fp);
    const key = calibrationDeviceKey(fp);
    const stored = await recordOf(key);
    if (!stillWanted()) return;
    setRecord(stored);
    if (stored && profileId && (await selectForProfile(profileId, key)) && stillWanted()) notify.current?.();
  };
  const learnRef = useRef(learn);
  learnRef.current = learn;

  useEffect(() => {
    if (!connected) {
      setFingerprint(null);
      setRecord(null);
      return;
    }
    let cancelled = false;
    void api.cursorLinkDevice().then((fp) => {
      if (!cancelled && fp) void learnRef.current(fp, () => !cancelled);
    }, logFailure('[TovixCal] reading the linked phone'));
    return () => void (cancelled = true);
  }, [connected, profileId]);

  // A phone that tells its model only after it connected.
  useListener(onCursorLinkCal, (event) => {
    if (connected && !fingerprint && event?.kind === 'device' && event.fingerprint)
      void learnRef.current(event.fingerprint, () => mounted.current);
  });

  const running = run.kind === 'running';
  const hint = !connected
    ? t(paired ? 'needsOnline' : 'needsApp')
    : !hasUsableOutput(output)
      ? t('needsDevice')
      : !fingerprint
        ? t('needsPhone')
        : null;

  const start = async () => {
    if (!fingerprint || running) return;
    const phone = fingerprint;
    const key = calibrationDeviceKey(phone);
    const show = (state: RunState) => mounted.current && setRun(state);
    show(starting);
    let sessionStarted = false;
    try {
      await api.hidSessionStart(calibrationSessionStart(output));
      sessionStarted = true;
      const result = await runDeviceCalibration(
        phone,
        pageCalibrationOps('', (progress) => show(fromProgress(progress))),
      );
      if (!result.ok) return show({ kind: 'done', ok: false, code: result.code });
      if (mounted.current) setRecord(result.calibration);
      show({ kind: 'done', ok: true, model: phone.model });
      if (!readCalibrationUploadOff())
        void api
          .feedbackUploadCalibration(key, nativeLanguage(i18n.language))
          .catch(logFailure('[TovixCal] uploading the calibration'));
      if (profileId) {
        await api
          .profileCalibrationSelect(profileId, key)
          .catch(logFailure('[TovixCal] selecting the calibration for the profile'));
        notify.current?.();
      }
    } catch (error) {
      console.warn('calibration run failed', error);
      show({ kind: 'done', ok: false, code: 'hid_unavailable' });
    } finally {
      if (sessionStarted) await api.hidSessionStop().catch(logFailure('[TovixCal] stopping the HID session'));
      await api.cursorLinkCalAbort().catch(logFailure('[TovixCal] aborting the calibration'));
    }
  };

  return (
    <div data-testid="calibration-step" style={{ display: 'flex', flexDirection: 'column', gap: 8, fontSize: 12 }}>
      <p style={{ margin: 0, color: 'var(--ink-1)' }}>{t('hint')}</p>
      {record && (
        <p data-testid="calibration-record" style={{ margin: 0, color: 'var(--ok)' }}>
          {t('calibrated', { name: record.displayName, count: Object.keys(record.orientationByRotation).length })}
        </p>
      )}
      {hint && <p style={{ margin: 0, color: 'var(--ink-2)' }}>{hint}</p>}
      <RunText run={run} />
      <div>
        <Button variant="primary" disabled={hint !== null || running} onClick={() => void start()}>
          {t(record ? 'recalibrate' : 'start')}
        </Button>
      </div>
    </div>
  );
}

function RunText({ run }: { run: RunState }) {
  const { t, i18n } = useTranslation('editor', { keyPrefix: 'global.cursor.calibrate' });
  if (run.kind === 'idle') return null;
  if (run.kind === 'done')
    return (
      <p
        data-testid="calibration-result"
        data-ok={run.ok}
        role={run.ok ? undefined : 'alert'}
        style={{ margin: 0, color: run.ok ? 'var(--ok)' : 'var(--err)' }}
      >
        {run.ok ? t('success', { model: run.model }) : t('failed', { reason: errorText(i18n, run.code) })}
      </p>
    );
  const place = { dir: t(`dir.${run.target}`), ti: run.targetNumber, tn: run.targetCount };
  return (
    <p data-testid="calibration-progress" style={{ margin: 0, color: 'var(--accent)' }}>
      {run.pointNumber === 0
        ? t('forcing', place)
        : t('running', {
            ...place,
            source: t(run.source === 'penCursor' ? 'source.pen' : 'source.pad'),
            seed: run.seedNumber,
            k: run.pointNumber,
            n: run.pointCount,
          })}
    </p>
  );
}
