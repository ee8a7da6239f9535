// The bridge panel: the bridge boards attached, the CH340 driver, the serial port, the connection check and the
// firmware set-up with the flasher's live output.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { onFirmwareFlash } from '../../api/events';
import type { UnlistenFn } from '../../bridge';
import { Button, StatusDot } from '../../components/Button';
import { useDevice } from '../../providers/DeviceProvider';
import { useMounted } from '../../providers/useListener';
import { useOutputMethod } from '../../providers/outputMethod';
import { Card, Note, Tag, toneColour, type Tone } from '../parts';
import { hexText, probeVerdict } from './usbRules';
import { serialRefusalText } from './accessRules';
import { logFailure } from '../../common/failures';
import { Options } from '../../components/Options';

interface BridgeRecord {
  platformId: string;
  name: string;
  vid: number;
  pid: number;
  role: string;
  serialDriverOk: boolean;
}

// `detail` is the native side's own text of a rejection, shown beside the view's words.
type Outcome = { key: string; tone: Tone; values?: Record<string, unknown>; detail?: string } | null;
const maxFlashLines = 400;
const textOf = (rejection: unknown) =>
  typeof rejection === 'string'
    ? rejection
    : rejection !== null && typeof rejection === 'object' && typeof (rejection as { code?: unknown }).code === 'string'
      ? (rejection as { code: string }).code
      : 'unknown';

// The ports to choose from: the listed ones, and the chosen one while it is not listed (a port the list leaves out
// can still be the right one).
export function portChoices(listed: string[], chosen: string): string[] {
  return chosen !== '' && !listed.includes(chosen) ? [...listed, chosen] : listed;
}

export function BridgePanel() {
  const { t } = useTranslation('usb');
  const { snapshot } = useDevice();
  const { serialPort, setSerialPort } = useOutputMethod();
  const mounted = useMounted();
  const [ports, setPorts] = useState<string[]>([]);
  const [driver, setDriver] = useState<string | null>(null);
  const [firmware, setFirmware] = useState(false);
  const [installer, setInstaller] = useState(false);
  const [installNote, setInstallNote] = useState<Outcome>(null);
  const [probing, setProbing] = useState(false);
  const [probe, setProbe] = useState<Outcome>(null);
  const [flashing, setFlashing] = useState(false);
  const [flash, setFlash] = useState<Outcome>(null);
  const [flashLines, setFlashLines] = useState<string[]>([]);
  const unlisten = useRef<UnlistenFn | null>(null);

  const readPorts = useCallback(() => {
    api.hidSerialPorts().then(
      (answer) =>
        mounted.current &&
        setPorts(Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string') : []),
      () => mounted.current && setPorts([]),
    );
    api.ch340DriverStatus().then(
      (answer) => mounted.current && setDriver(typeof answer === 'string' ? answer : null),
      () => mounted.current && setDriver(null),
    );
  }, [mounted]);

  useEffect(() => {
    readPorts();
    api
      .firmwareAvailable()
      .then(
        (answer) => mounted.current && setFirmware(answer === true),
        logFailure('[usb] asking for the bundled firmware'),
      );
    api
      .ch340InstallerAvailable()
      .then(
        (answer) => mounted.current && setInstaller(answer === true),
        logFailure('[usb] asking for the CH340 installer'),
      );
    return () => unlisten.current?.();
  }, [readPorts, mounted]);

  const install = () => {
    setInstallNote(null);
    api.ch340InstallDriver().then(
      () => mounted.current && setInstallNote({ key: 'esp32.driver.launched', tone: 'ok' }),
      (rejection) =>
        mounted.current &&
        setInstallNote({ key: 'esp32.driver.error', tone: 'err', values: { code: textOf(rejection) } }),
    );
  };

  const check = () => {
    setProbing(true);
    setProbe(null);
    api
      .esp32Probe(serialPort)
      .then(
        (answer) => mounted.current && setProbe(probeVerdict(answer)),
        (rejection) => {
          if (!mounted.current) return;
          const code = textOf(rejection);
          const refused = serialRefusalText(code);
          setProbe(
            refused
              ? { key: refused.key, tone: 'warn', values: { ...refused.values, ns: 'common' } }
              : { key: 'esp32.probe.openFailed', tone: 'err', values: { code } },
          );
        },
      )
      .finally(() => mounted.current && setProbing(false));
  };

  const setUp = async () => {
    setFlashing(true);
    setFlash(null);
    setFlashLines([]);
    unlisten.current?.();
    // The registration may complete after the panel has gone or the flash has ended: then it is released at once.
    let released = false;
    let registered: UnlistenFn | null = null;
    const release = () => {
      released = true;
      registered?.();
      registered = null;
      if (unlisten.current === release) unlisten.current = null;
    };
    unlisten.current = release;
    try {
      const fn = await onFirmwareFlash((payload) => {
        const event = (payload ?? {}) as { kind?: unknown; line?: unknown; success?: unknown };
        if (released || !mounted.current) return;
        if (event.kind === 'log' && typeof event.line === 'string') {
          const line = event.line;
          setFlashLines((old) => [...old, line].slice(-maxFlashLines));
        } else if (event.kind === 'done') {
          setFlash(
            event.success === true ? { key: 'esp32.flash.ok', tone: 'ok' } : { key: 'esp32.flash.fail', tone: 'err' },
          );
          setFlashing(false);
          release();
        }
      });
      if (released) fn();
      else registered = fn;
      await api.firmwareFlash(serialPort);
    } catch (rejection) {
      release();
      if (!mounted.current) return;
      setFlash({ key: 'esp32.flash.fail', tone: 'err', detail: textOf(rejection) });
      setFlashing(false);
    }
  };

  const bridges = (snapshot.bridges ?? []) as unknown as BridgeRecord[];
  const choices = portChoices(ports, serialPort);
  const driverStatus = driver;
  const outcome = (note: Outcome, testId: string) =>
    note && (
      <Note tone={note.tone}>
        <span data-testid={testId}>{t(note.key, note.values)}</span>
        {note.detail && <span style={{ fontFamily: 'var(--mono)', marginLeft: 6 }}>{note.detail}</span>}
      </Note>
    );
  return (
    <div data-testid="bridge-panel">
      <Card title={t('esp32.heading')}>
        <Note>{t('esp32.intro')}</Note>
      </Card>
      <Card title={t('esp32.devices.heading')}>
        {bridges.length === 0 ? (
          <Note>{t('esp32.devices.none')}</Note>
        ) : (
          bridges.map((bridge) => (
            <div
              key={bridge.platformId}
              style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 0', fontSize: 12 }}
            >
              <StatusDot
                colour={bridge.role === 'serial_uart' ? (bridge.serialDriverOk ? 'ok' : 'warn') : 'grey'}
                glow={bridge.role === 'serial_uart' && bridge.serialDriverOk}
              />
              <strong>{bridge.name}</strong>
              <Tag tone="grey">
                {t(bridge.role === 'serial_uart' ? 'esp32.devices.serialUart' : 'esp32.devices.nativeUsb')}
              </Tag>
              <span style={{ color: 'var(--ink-2)' }}>
                {t('ids', { vid: hexText(bridge.vid), pid: hexText(bridge.pid) })}
              </span>
              <span style={{ marginLeft: 'auto', color: 'var(--ink-3)' }}>{t('esp32.devices.passthrough')}</span>
            </div>
          ))
        )}
      </Card>
      <Card title={t('esp32.driver.heading')} testId="bridge-driver">
        {driverStatus === null || driverStatus === 'unsupported' ? (
          <Note>{t('esp32.driver.unavailable')}</Note>
        ) : driverStatus === 'ok' ? (
          <Note tone="ok">{t('esp32.driver.ok')}</Note>
        ) : (
          <>
            <Note tone={driverStatus === 'needs_install' ? 'warn' : 'secondary'}>
              {t(driverStatus === 'needs_install' ? 'esp32.driver.needsInstall' : 'esp32.driver.absent')}
            </Note>
            <Button disabled={!installer} onClick={install}>
              {t('esp32.driver.install')}
            </Button>
            {!installer && <Note>{t('esp32.driver.unavailable')}</Note>}
            {outcome(installNote, 'bridge-driver-note')}
          </>
        )}
      </Card>
      <Card title={t('esp32.port.heading')} testId="bridge-port">
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <select
            data-testid="bridge-port-select"
            value={serialPort}
            onChange={(event) => setSerialPort(event.target.value)}
            style={{
              flex: 1,
              height: 26,
              background: 'var(--surface-2)',
              color: 'var(--ink-0)',
              border: '1px solid var(--line)',
              borderRadius: 'var(--radius-control)',
              font: 'inherit',
            }}
          >
            <option value="">{ports.length === 0 ? t('esp32.port.none') : t('esp32.port.placeholder')}</option>
            <Options values={choices} />
          </select>
          <Button onClick={readPorts}>{t('esp32.port.refresh')}</Button>
        </div>
        <div style={{ display: 'flex', gap: 8, marginTop: 10 }}>
          <Button disabled={serialPort === '' || probing} onClick={check}>
            {t(probing ? 'esp32.probe.probing' : 'esp32.probe.action')}
          </Button>
          <Button variant="primary" disabled={!firmware || serialPort === '' || flashing} onClick={() => void setUp()}>
            {t(flashing ? 'esp32.flash.flashing' : 'esp32.flash.action')}
          </Button>
        </div>
        {outcome(probe, 'bridge-probe-result')}
        {outcome(flash, 'bridge-flash-result')}
        {flashLines.length > 0 && (
          <pre
            data-testid="bridge-flash-log"
            style={{
              fontFamily: 'var(--mono)',
              fontSize: 11,
              maxHeight: 200,
              overflow: 'auto',
              background: 'var(--surface-2)',
              padding: 8,
              borderRadius: 4,
              color: toneColour.secondary,
              whiteSpace: 'pre-wrap',
            }}
          >
            {flashLines.join('\n')}
          </pre>
        )}
        {serialPort === '' && <Note>{t('esp32.probe.selectPort')}</Note>}
        {!firmware && <Note>{t('esp32.flash.unavailable')}</Note>}
        <Note>{t('esp32.wiring')}</Note>
      </Card>
    </div>
  );
}
