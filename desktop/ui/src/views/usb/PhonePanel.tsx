// The panel under the selected phone: its accessory and input checks, the USB function the Tovix Driver goes on,
// and the restore of the driver the phone had before. Answers that arrive after the phone changed are dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { inspectInterfaces, recoveryPoints } from '../../api/driverHelperAnswers';
import { Button } from '../../components/Button';
import type { AoaResult, Phone } from '../../providers/deviceStatus';
import { useDevice } from '../../providers/DeviceProvider';
import { useNavigation } from '../../providers/NavigationProvider';
import { usePlatform } from '../../providers/PlatformProvider';
import { useVerification } from '../../providers/VerificationProvider';
import { ownErrorText, scopedErrorText } from '../../common/errorText';
import { DriverWizard } from '../drivers/DriverWizard';
import { Callout, Card, Note, Row, Tag, Toggle, toneColour } from '../parts';
import { Icon } from '../../components/Icon';
import {
  busyStep,
  classCode,
  classHex,
  compatibilityText,
  hardwareIdOf,
  helperFailure,
  helperListing,
  hex4,
  inputText,
  interfaceLists,
  interfaceTitle,
  lockedReasons,
  phoneSummary,
  recommendationTone,
  recoveryPointOf,
  selectedInterface,
  unreachableAoa,
  unreachableHid,
  usbIdText,
  type Check,
  type DeviceInterface,
  type HelperListing,
  type HidResult,
  type RecoveryPoint,
} from './usbRules';
import { logFailure } from '../../common/failures';
import { accessIsPerUser, isPermissionCode } from './accessRules';

const phoneIdentity = (p: Phone) => `${p.platformId}|${p.vid}|${p.pid}|${p.serial ?? ''}`;

// Runs one check of the phone as it is now: its answer, or `unreachable` when the command fails, is dropped when
// the phone has changed while it travelled.
function runPhoneCheck<T>(
  current: { readonly current: string },
  set: (check: Check<T>) => void,
  command: () => Promise<unknown>,
  unreachable: T,
  done: (result: T) => void,
) {
  const asked = current.current;
  set({ state: 'loading' });
  command()
    .then(
      (answer) => answer as T,
      () => unreachable,
    )
    .then((result) => {
      if (current.current !== asked) return;
      set({ state: 'done', result });
      done(result);
    });
}

// Runs the phone's checks: the accessory check whenever the phone or `round` changes, then the input test by itself
// when the accessory is supported.
function usePhoneChecks(phone: Phone, round: number) {
  const verification = useVerification();
  const [aoa, setAoa] = useState<Check<AoaResult>>({ state: 'idle' });
  const [hid, setHid] = useState<Check<HidResult>>({ state: 'idle' });
  const identity = phoneIdentity(phone);
  const current = useRef(identity);
  current.current = identity;
  const phoneRef = useRef(phone);
  phoneRef.current = phone;
  const setStore = useRef(verification);
  setStore.current = verification;

  const runTest = useCallback(() => {
    const target = phoneRef.current;
    runPhoneCheck(
      current,
      setHid,
      () => api.testHidKeyboard(target.platformId),
      unreachableHid,
      (result) => setStore.current.setHid(target, result.ok === true),
    );
  }, []);

  const runCheck = useCallback(() => {
    const target = phoneRef.current;
    runPhoneCheck(
      current,
      setAoa,
      () => api.checkAoaSupport(target.platformId),
      unreachableAoa,
      (result) => {
        setStore.current.setAoa(target, result);
        if (result.status === 'supported') runTest();
      },
    );
  }, [runTest]);

  useEffect(() => {
    setHid({ state: 'idle' });
    runCheck();
  }, [identity, round, runCheck]);

  return { aoa, hid, runCheck, runTest };
}

function PhoneStatus({ phone, checks }: { phone: Phone; checks: ReturnType<typeof usePhoneChecks> }) {
  const { t } = useTranslation('usb');
  const { navigate } = useNavigation();
  const [details, setDetails] = useState(false);
  const [busyDetails, setBusyDetails] = useState(false);
  const { aoa, hid, runCheck, runTest } = checks;
  const perUser = accessIsPerUser(usePlatform());
  const supported = aoa.state === 'done' && aoa.result.status === 'supported';
  const summary = phoneSummary(aoa, hid, perUser);
  const busy = busyStep(aoa, hid);
  // Where access is per user, a refused open is a permission to grant, not a program to close.
  const noAccess = perUser && busy !== null && isPermissionCode(busy.code);
  const compat = compatibilityText(aoa, perUser);
  const input = inputText(hid);
  const testButton = (
    <Button
      disabled={!supported || hid.state === 'loading'}
      title={supported ? undefined : t('aoa.hid.needsSupport')}
      onClick={runTest}
    >
      {t(hid.state === 'loading' ? 'aoa.summary.testing' : 'aoa.summary.test')}
    </Button>
  );
  return (
    <>
      {busy && (
        <Callout title={t(noAccess ? 'access.phone.title' : 'errors.usb_busy.title', { ns: 'common' })} tone="warn">
          <span data-testid={noAccess ? 'usb-access-card' : 'usb-busy-card'}>
            {t(noAccess ? 'access.phone.body' : 'errors.usb_busy.body', { ns: 'common' })}
          </span>
          <span style={{ display: 'block', marginTop: 4 }}>
            {t(noAccess ? 'access.phone.fix' : 'errors.usb_busy.fallback', { ns: 'common' })}
          </span>
          <div style={{ display: 'flex', gap: 8, marginTop: 6 }}>
            <Button variant="primary" disabled={aoa.state === 'loading'} onClick={runCheck}>
              {t(aoa.state === 'loading' ? 'errors.usb_busy.rechecking' : 'errors.usb_busy.recheck', { ns: 'common' })}
            </Button>
            <Toggle
              open={busyDetails}
              onToggle={() => setBusyDetails((o) => !o)}
              label={t('errors.usb_busy.detailsToggle', { ns: 'common' })}
            />
          </div>
          {busyDetails && (
            <>
              <Row label={t('errors.usb_busy.detail.type', { ns: 'common' })}>{busy.code}</Row>
              <Row label={t('errors.usb_busy.detail.step', { ns: 'common' })}>
                {t(busy.step === 'input' ? 'errors.usb_busy.step.input' : 'errors.usb_busy.step.compat', {
                  ns: 'common',
                })}
              </Row>
              <Row label={t('errors.usb_busy.detail.device', { ns: 'common' })}>{phone.name}</Row>
              <Row label={t('errors.usb_busy.detail.usbId', { ns: 'common' })}>{usbIdText(phone.vid, phone.pid)}</Row>
              {!noAccess && <Note>{t('errors.usb_busy.detailHint', { ns: 'common' })}</Note>}
            </>
          )}
        </Callout>
      )}
      <div
        data-testid="phone-status"
        style={{ border: '1px solid var(--line)', borderRadius: 4, padding: 10, margin: '10px 0' }}
      >
        <div style={{ fontSize: 11, fontWeight: 600, color: 'var(--ink-2)', marginBottom: 4 }}>{t('aoa.heading')}</div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <span data-testid="phone-summary" style={{ color: toneColour[summary.tone], fontSize: 12.5 }}>
            {t(summary.key, summary.values)}
          </span>
          {summary.diagnostics && (
            <button
              type="button"
              onClick={() => navigate('diagnostics')}
              style={{
                background: 'none',
                border: 'none',
                color: 'var(--accent)',
                cursor: 'pointer',
                font: 'inherit',
                fontSize: 12,
                padding: 0,
              }}
            >
              {t('aoa.hid.diag')}
            </button>
          )}
          <span style={{ marginLeft: 'auto' }}>{supported && testButton}</span>
        </div>
        <Toggle open={details} onToggle={() => setDetails((o) => !o)} label={t('aoa.details')} />
        {details && (
          <>
            <Row label={t('aoa.proto.label')}>
              {t(compat.key, compat.values)}{' '}
              <Button disabled={aoa.state === 'loading'} onClick={runCheck}>
                {t('aoa.proto.check')}
              </Button>
            </Row>
            <Row label={t('aoa.mode.label')}>
              <span style={{ color: phone.state === 'ready' ? 'var(--ok)' : undefined }}>
                {t(phone.state === 'ready' ? 'aoa.mode.in' : 'aoa.mode.out')}
              </span>
            </Row>
            <Row label={t('aoa.hid.label')}>
              {t(input.key, input.values)} {testButton}
            </Row>
          </>
        )}
      </div>
    </>
  );
}

function InterfaceRow({
  iface,
  selected,
  disabled,
  onSelect,
  onInstall,
}: {
  iface: DeviceInterface;
  selected: boolean;
  disabled: boolean;
  onSelect: () => void;
  onInstall: () => void;
}) {
  const { t, i18n } = useTranslation('usb');
  const [details, setDetails] = useState(false);
  const locked = iface.recommendation === 'locked';
  const recommendation = ['recommended', 'optional', 'locked', 'unknown'].includes(iface.recommendation ?? '')
    ? (iface.recommendation as string)
    : 'unknown';
  const title = interfaceTitle(iface);
  const titleText =
    'label' in title
      ? title.label
      : 'classKey' in title
        ? `${t(title.classKey)} · ${title.hex}`
        : title.unknownClass === '?'
          ? t('panel.functionUnknown')
          : t('panel.classUnknown', { class: title.unknownClass });
  const reasons = lockedReasons(iface.safety_flags);
  const state = iface.dossier?.selected_interface?.current_driver_state;
  const code = classCode(iface.class_code);
  const triplet = [code === null ? iface.class_code : classHex(code), iface.subclass, iface.protocol]
    .filter((v) => v !== null && v !== undefined && v !== '')
    .join(' / ');
  return (
    <div
      data-testid="usb-interface"
      onClick={() => !disabled && !locked && onSelect()}
      style={{
        border: `1px solid ${selected ? 'var(--accent)' : 'var(--line)'}`,
        borderRadius: 4,
        padding: 8,
        marginTop: 6,
        opacity: disabled ? 0.6 : 1,
        cursor: disabled || locked ? 'default' : 'pointer',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span>{locked || disabled ? <Icon name="lock" /> : selected ? '◉' : '○'}</span>
        <Tag tone={recommendationTone[recommendation]}>{t(`panel.recommendation.${recommendation}`)}</Tag>
        <strong style={{ fontSize: 12.5 }}>{titleText}</strong>
        <span style={{ marginLeft: 'auto' }}>
          {selected &&
            (iface.safety_flags?.already_winusb ? (
              <Tag tone="ok">{t('panel.installed')}</Tag>
            ) : (
              <Button
                variant="primary"
                onClick={(event) => {
                  event.stopPropagation();
                  onInstall();
                }}
              >
                {t('panel.install')}
              </Button>
            ))}
        </span>
      </div>
      <div style={{ fontFamily: 'var(--mono)', fontSize: 11, color: 'var(--ink-2)', marginTop: 2 }}>
        {hardwareIdOf(iface)}
      </div>
      {locked && reasons.length > 0 && (
        <Note tone="err">
          {t('panel.lockedReason', { reason: reasons.map((key) => t(key)).join(t('listSeparator', { ns: 'common' })) })}
        </Note>
      )}
      <span onClick={(event) => event.stopPropagation()}>
        <Toggle open={details} onToggle={() => setDetails((o) => !o)} label={t('panel.dossier.toggle')} />
      </span>
      {details && (
        <>
          <Row label={t('panel.dossier.hardwareId')}>{iface.dossier?.target?.hardware_id || '—'}</Row>
          <Row label={t('panel.dossier.classTriplet')}>{triplet || '—'}</Row>
          <Row label={t('panel.dossier.currentDriver')}>{iface.current_service || '—'}</Row>
          <Row label={t('panel.dossier.currentInf')}>{iface.current_inf || '—'}</Row>
          <Row label={t('panel.dossier.driverState')}>
            {state ? (ownErrorText(i18n, 'usb', state, 'panel.dossier.state') ?? state) : '—'}
          </Row>
        </>
      )}
    </div>
  );
}

export function PhonePanel({ phone }: { phone: Phone }) {
  const { t, i18n } = useTranslation('usb');
  const caps = usePlatform();
  const { refresh } = useDevice();
  const needsActivation = caps?.needsDriverActivation ?? true;
  const [round, setRound] = useState(0);
  const checks = usePhoneChecks(phone, round);
  const [inspection, setInspection] = useState<HelperListing<DeviceInterface>>({ state: 'loading' });
  const [clicked, setClicked] = useState<string | null>(null);
  const [advanced, setAdvanced] = useState(false);
  // A phone that is ready needs no driver work: what the driver part says stays folded away until asked for.
  const ready = phone.state === 'ready';
  const [driverDetails, setDriverDetails] = useState(false);
  const [wizard, setWizard] = useState<DeviceInterface | null>(null);
  const [point, setPoint] = useState<RecoveryPoint | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [restoreMessage, setRestoreMessage] = useState<{ tone: 'ok' | 'err'; text: string } | null>(null);
  const ids = `${phone.vid}:${phone.pid}`;
  const idsRef = useRef(ids);
  idsRef.current = ids;

  const inspect = useCallback(() => {
    const asked = idsRef.current;
    setInspection({ state: 'loading' });
    api.driverHelperInspect([hex4(phone.vid)], [hex4(phone.pid)]).then(
      (answer) => {
        if (idsRef.current === asked) setInspection(helperListing<DeviceInterface>(answer, inspectInterfaces(answer)));
      },
      () => idsRef.current === asked && setInspection({ state: 'failed', code: 'helper_unreachable' }),
    );
  }, [phone.vid, phone.pid]);

  const readPoints = useCallback(() => {
    const asked = idsRef.current;
    api.driverListRecoveryPoints().then((answer) => {
      if (idsRef.current !== asked) return;
      const points = recoveryPoints(answer);
      setPoint(Array.isArray(points) ? recoveryPointOf(points as RecoveryPoint[], phone.vid, phone.pid) : null);
    }, logFailure('[usb] listing the recovery points'));
  }, [phone.vid, phone.pid]);

  useEffect(() => {
    setClicked(null);
    setRestoreMessage(null);
    if (!needsActivation) return;
    inspect();
    readPoints();
  }, [ids, needsActivation, inspect, readPoints]);

  // After an activation or a restore: the snapshot, the inspection, the checks, and the recovery point that the
  // change made or used up.
  const afterChange = () => {
    void refresh();
    inspect();
    readPoints();
    setRound((n) => n + 1);
  };

  const restore = async () => {
    if (!point) return;
    setRestoring(true);
    setRestoreMessage(null);
    const failedText = (code: string) =>
      scopedErrorText(i18n, 'usb', code, { group: 'wizard.errors', fallback: 'wizard.errors.generic' });
    try {
      const answer = await api.driverHelperRestore(point.state_file, true);
      const failure = helperFailure(answer, 'driver_restore_failed');
      if (failure !== null) setRestoreMessage({ tone: 'err', text: failedText(failure) });
      else {
        setPoint(null);
        setRestoreMessage({ tone: 'ok', text: t('recovery.restored') });
        afterChange();
      }
    } catch {
      setRestoreMessage({ tone: 'err', text: failedText('driver_restore_failed') });
    } finally {
      setRestoring(false);
    }
  };

  const lists = inspection.state === 'done' ? interfaceLists(inspection.items) : null;
  const chosen = lists ? selectedInterface(lists, clicked) : null;
  const row = (iface: DeviceInterface, disabled = false) => (
    <InterfaceRow
      key={iface.instance_id}
      iface={iface}
      selected={!disabled && chosen?.instance_id === iface.instance_id}
      disabled={disabled}
      onSelect={() => setClicked(iface.instance_id)}
      onInstall={() => setWizard(iface)}
    />
  );

  return (
    <Card
      testId="phone-panel"
      title={
        <span>
          {t('panel.heading')} <span style={{ fontWeight: 400, color: 'var(--ink-2)' }}>{t('panel.subheading')}</span>
        </span>
      }
      aside={
        needsActivation &&
        inspection.state !== 'loading' && (
          <Button onClick={inspect} title={t('panel.rescan')}>
            ↻ {t('panel.rescan')}
          </Button>
        )
      }
    >
      {!ready && <Note>{t('panel.explain')}</Note>}
      <PhoneStatus phone={phone} checks={checks} />
      {ready && (
        <>
          <Note tone="ok">
            <span data-testid="phone-ready-note">{t('panel.readyNote')}</span>
          </Note>
          <Toggle open={driverDetails} onToggle={() => setDriverDetails((o) => !o)} label={t('panel.driverDetails')} />
        </>
      )}
      {(!ready || driverDetails) && (
        <>
          {ready && <Note>{t('panel.explain')}</Note>}
          {!needsActivation ? (
            <Note>{t('panel.permission')}</Note>
          ) : (
            <>
              {inspection.state === 'loading' && <Note>{t('panel.inspecting')}</Note>}
              {inspection.state === 'failed' && (
                <Note tone="err">
                  <span role="alert" data-testid="inspect-error">
                    {scopedErrorText(i18n, 'usb', inspection.code, {
                      group: 'panel.errors',
                      fallback: 'panel.errors.generic',
                    })}
                  </span>
                </Note>
              )}
              {inspection.state === 'done' && lists && (
                <>
                  {lists.bindable.length === 0 ? (
                    inspection.items.length === 0 ? (
                      <Note>{t('panel.noInterfaces')}</Note>
                    ) : (
                      <>
                        <Note>{t('panel.noBindableInterfaces')}</Note>
                        {inspection.items.map((iface) => row(iface, true))}
                      </>
                    )
                  ) : (
                    <>
                      {lists.primary.map((iface) => row(iface))}
                      {lists.advanced.length > 0 && (
                        <>
                          <Toggle
                            open={advanced}
                            onToggle={() => setAdvanced((o) => !o)}
                            label={t('panel.advanced')}
                            aside={String(lists.advanced.length)}
                          />
                          {advanced && lists.advanced.map((iface) => row(iface))}
                        </>
                      )}
                    </>
                  )}
                  {inspection.items.length > 0 && (
                    <Note>{chosen?.safety_flags?.already_winusb ? t('panel.driverInstalled') : t('panel.footer')}</Note>
                  )}
                </>
              )}
              {point && (
                <Callout title={t('recovery.title')} tone="warn">
                  <span data-testid="restore-card">{t('recovery.body')}</span>
                  <div style={{ marginTop: 6 }}>
                    <Button disabled={restoring} onClick={() => void restore()}>
                      {t(restoring ? 'recovery.restoring' : 'recovery.restore')}
                    </Button>
                  </div>
                </Callout>
              )}
              {restoreMessage && <Note tone={restoreMessage.tone}>{restoreMessage.text}</Note>}
            </>
          )}
        </>
      )}
      {wizard && (
        <DriverWizard phone={phone} iface={wizard} onClose={() => setWizard(null)} onActivated={afterChange} />
      )}
    </Card>
  );
}
