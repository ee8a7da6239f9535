// The mapping window's page: it takes the running configuration from the editor, connects the HID stream, loads
// the engine, captures the input and routes it, follows the phone's calibration and rotation through the companion
// link, and shows a header with the capture hint and the current modes above the phone frame.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../api/commands';
import type { CursorLinkCalEvent, CursorLinkStatus, PhoneRotation } from '../api/companionLink';
import { onCursorLink, onCursorLinkCal } from '../api/events';
import { currentWindow, emitTo, listen } from '../bridge';
import { removeSplash } from '../boot/splash';
import { Icon, type IconName } from '../components/Icon';
import { WindowButtons } from '../components/TitleBar';
import type { ScreenOrientation } from '../calibration/geometry';
import { calibrationDeviceKey, isDeviceCalibration } from '../calibration/record';
import { mappingConfigEvent, mappingReadyEvent, type BaseMapDims, type MappingConfigMessage } from '../editorLink/message';
import { pageHidStreamLink } from '../hid/page';
import { channelFlags } from '../mapping/channels';
import { keyLabel } from '../mapping/keyNames';
import { normalizeGlobalSettings } from '../mapping/globalSettings';
import { MappingStage } from '../mappingWindow/MappingStage';
import type { FrameRect, InputCaptureController } from '../mappingWindow/inputCapture';
import type { Modes } from '../mappingWindow/inputRouter';
import { pageEngineBridge, pageInputCapture, pageInputRouter } from '../mappingWindow/page';
import { deviceSize } from '../mappingWindow/stageLayout';
import { BaseMapsProvider, useBaseMaps } from '../providers/BaseMapsProvider';
import { PlatformProvider, usePlatform } from '../providers/PlatformProvider';
import { SessionProvider } from '../providers/SessionProvider';
import { useListener } from '../providers/useListener';
import { readFingerTrailMode, storageKeys, type FingerTrailMode } from '../shell/storage';

const headerPx = 28;

function listedDims(baseMaps: readonly unknown[], id: string | null | undefined): BaseMapDims | null {
  if (!id) return null;
  const found = baseMaps.find((b) => (b as { id?: unknown })?.id === id) as { width?: unknown; height?: unknown } | undefined;
  return found && typeof found.width === 'number' && typeof found.height === 'number'
    ? { width: found.width, height: found.height }
    : null;
}

// A chip gives way after the hint has, its label first and then its value, so a narrow window still shows the modes
// (shortened with an ellipsis) and every chip keeps its place in the header. Its symbol never gives way: however
// little room there is, the chips can be told apart (the keyboard's and the mouse's modes read alike).
const shortening = { minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

function Chip({ icon, label, children, testId }: { icon: IconName; label: string; children: ReactNode; testId: string }) {
  return (
    <span
      data-testid={testId}
      style={{
        display: 'flex',
        alignItems: 'center',
        flex: '0 1 auto',
        minWidth: 30,
        overflow: 'hidden',
        boxSizing: 'border-box',
        height: 20,
        padding: '0 8px',
        borderRadius: 'var(--radius-pill)',
        border: '1px solid var(--line)',
        fontFamily: 'var(--mono)',
        fontSize: 10.5,
        letterSpacing: '0.06em',
        color: 'var(--ink-1)',
        whiteSpace: 'nowrap',
      }}
    >
      <Icon name={icon} size={12} style={{ marginRight: 4, color: 'var(--ink-2)' }} />
      <span style={{ ...shortening, flex: '0 1000 auto', marginRight: 4 }}>{label}</span>
      <span style={{ ...shortening, flex: '0 1 auto' }}>{children}</span>
    </span>
  );
}

// The space between the parts of a chip.
const apart = { marginLeft: 4 } as const;

const KeyBox = ({ name }: { name: string }) => {
  const { i18n } = useTranslation();
  return <span style={{ ...apart, border: '1px solid var(--line)', borderRadius: 3, padding: '0 3px' }}>{keyLabel(name, i18n)}</span>;
};

function MappingWindowPage() {
  const { t, i18n } = useTranslation('runtime');
  const platform = usePlatform();
  const { basemaps: baseMaps } = useBaseMaps();
  const [message, setMessage] = useState<MappingConfigMessage | null>(null);
  const [streamReady, setStreamReady] = useState(false);
  const [captured, setCaptured] = useState(false);
  const [modes, setModes] = useState<Modes>({ keyboard: 'mapping', mouse: 'mapping' });
  const [linked, setLinked] = useState(false);
  const [routerOrientation, setRouterOrientation] = useState<ScreenOrientation | null>(null);
  const [trailMode, setTrailMode] = useState<FingerTrailMode>(readFingerTrailMode);
  const [fromPhone, setFromPhone] = useState(false);
  const [stale, setStale] = useState(false);

  const applyingRotation = useRef(false);
  // Declared before the router: it calls its aiming handler as it is made.
  const captureRef = useRef<InputCaptureController | null>(null);
  const areaRef = useRef<HTMLDivElement | null>(null);
  const profileIdRef = useRef<string | null>(null);
  const held = useRef<ReturnType<typeof createHeld> | null>(null);
  function createHeld() {
    const bridge = pageEngineBridge();
    const router = pageInputRouter(bridge, {
      onModesChange: setModes,
      onOrientationChange: (orientation) => {
        console.log('[TovixCal] mapping orientation change', orientation, { fromPhoneRotation: applyingRotation.current });
        setRouterOrientation(orientation);
        if (!applyingRotation.current) setFromPhone(false);
      },
      onManualRotationChange: (rotation) => {
        const profileId = profileIdRef.current;
        if (profileId) void api.profileCalibrationSetManualRotation(profileId, rotation).catch(() => {});
      },
      onAimingChange: (aiming) => captureRef.current?.setAiming(aiming),
    });
    return { bridge, router, link: pageHidStreamLink() };
  }
  held.current ??= createHeld();
  const { bridge, router, link } = held.current;

  const deviceKeyRef = useRef<string | null>(null);
  const lastRotation = useRef<PhoneRotation | null>(null);
  const frameRef = useRef<{ size: { width: number; height: number }; rect: FrameRect | null }>({
    size: { width: 0, height: 0 },
    rect: null,
  });

  // 1-3: the splash goes, the trail mode follows its key from any window, the title follows the language.
  useEffect(() => removeSplash(), []);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === storageKeys.fingerTrailMode) setTrailMode(readFingerTrailMode());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  useEffect(() => {
    void currentWindow.setTitle(t('window.title')).catch(() => {});
  }, [t, i18n.language]);

  // 4: the editor's messages; once the listener is in place the editor is asked for the configuration.
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen<MappingConfigMessage>(mappingConfigEvent, (payload) => {
      if (!gone && payload && typeof payload === 'object') setMessage(payload);
    }).then(
      (fn) => {
        if (gone) return fn();
        unlisten = fn;
        void emitTo('main', mappingReadyEvent, null).catch(() => {});
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // 5: the HID stream of the message's endpoint.
  const streamUrl = message?.hidStream?.url ?? null;
  const streamToken = message?.hidStream?.token ?? null;
  useEffect(() => {
    if (!message) return;
    let current = true;
    router.setHidStream(null);
    setStreamReady(false);
    link.follow(streamUrl && streamToken ? { url: streamUrl, token: streamToken } : null);
    void link.whenReady().then(() => {
      if (!current) return;
      router.setHidStream(link.handle());
      setStreamReady(true);
    });
    return () => {
      current = false;
    };
  }, [message !== null, streamUrl, streamToken]); // eslint-disable-line react-hooks/exhaustive-deps

  // 6: the phone's calibration, from the profile's selection or the connected phone.
  const applyRotation = useCallback(
    (rotation: PhoneRotation) => {
      lastRotation.current = rotation;
      applyingRotation.current = true;
      const outcome = router.applyRotation(rotation.surfaceRotation, rotation.wPx, rotation.hPx);
      applyingRotation.current = false;
      console.log('[TovixCal] mapping ROT event', rotation, outcome, profileIdRef.current, deviceKeyRef.current);
      if (outcome === 'applied') {
        setFromPhone(true);
        setStale(false);
      } else if (outcome === 'stale') setStale(true);
    },
    [router],
  );
  const resolveCalibration = useCallback(async () => {
    const reapply = () => lastRotation.current && applyRotation(lastRotation.current);
    const profileId = profileIdRef.current;
    if (profileId) {
      const selection = await api.profileCalibrationGet(profileId).catch(() => null);
      const key = selection?.selectedDeviceKey;
      const record = key ? await api.calibrationGet(key).catch(() => null) : null;
      if (selection && isDeviceCalibration(record)) {
        router.setCalibration(record);
        router.setManualRotations(selection.allowedManualRotations, selection.manualRotation);
        reapply();
        console.log('[TovixCal] mapping calibration resolve', { source: 'profile', deviceKey: key });
        return;
      }
    }
    const key = deviceKeyRef.current;
    const record = key ? await api.calibrationGet(key).catch(() => null) : null;
    const usable = isDeviceCalibration(record) ? record : null;
    router.setCalibration(usable);
    router.setManualRotations(usable ? usable.requiredRotations : null);
    reapply();
    console.log('[TovixCal] mapping calibration resolve', { source: key ? 'connected-device' : 'none', found: usable !== null });
  }, [router, applyRotation]);

  const profileId = typeof message?.config?.profileId === 'string' ? message.config.profileId : null;
  useEffect(() => {
    profileIdRef.current = profileId;
    void resolveCalibration();
  }, [profileId, resolveCalibration]);

  const onLinkStatus = useCallback(
    (status: CursorLinkStatus | null) => {
      const connected = status?.phase === 'connected';
      setLinked(connected);
      if (connected) return;
      deviceKeyRef.current = null;
      lastRotation.current = null;
      setFromPhone(false);
      setStale(false);
      void resolveCalibration();
    },
    [resolveCalibration],
  );
  useListener(onCursorLink, onLinkStatus);
  useListener(onCursorLinkCal, (event: CursorLinkCalEvent) => {
    if (event?.kind === 'device') {
      deviceKeyRef.current = calibrationDeviceKey(event.fingerprint);
      void resolveCalibration();
    } else if (event?.kind === 'rot') applyRotation(event);
  });
  useEffect(() => {
    let gone = false;
    void api.cursorLinkStatus().then((s) => !gone && onLinkStatus(s), () => {});
    void (async () => {
      const fingerprint = await api.cursorLinkDevice().catch(() => null);
      if (gone) return;
      if (fingerprint) {
        deviceKeyRef.current = calibrationDeviceKey(fingerprint);
        void resolveCalibration();
      }
      const rotation = await api.cursorLinkRotation().catch(() => null);
      if (!gone && rotation) applyRotation(rotation);
    })();
    return () => {
      gone = true;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // 7: the capture on the area below the header, asked for at once.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const capture = pageInputCapture(area, router, setCaptured);
    captureRef.current = capture;
    // The stage measured its frame before this effect ran.
    capture.setFrameSize(frameRef.current.size.width, frameRef.current.size.height);
    capture.setFrameRect(frameRef.current.rect);
    capture.setAiming(bridge.isAimingActive());
    capture.requestCapture();
    return () => {
      capture.dispose();
      captureRef.current = null;
    };
  }, [router, bridge]);

  // Unmount: the router lets go of everything, the engine stops, the stream closes.
  useEffect(
    () => () => {
      router.dispose();
      bridge.destroy();
      link.close();
    },
    [router, bridge, link],
  );

  // Loading: every message (each edit) reloads the engine once the stream is ready.
  const listed = listedDims(baseMaps, message?.displayBaseMapId);
  const size = deviceSize(listed, message?.displayBaseMapDims ?? null);
  useEffect(() => {
    if (!message || !streamReady) return;
    router.flushDevices();
    bridge.load(message, size);
    router.updateConfig(message);
    captureRef.current?.setReportRateCap(message.globalSettings?.mouseReportRateCap ?? 1000);
  }, [message, streamReady, size.width, size.height]); // eslint-disable-line react-hooks/exhaustive-deps

  const onFrame = useCallback((frame: { width: number; height: number }, rect: FrameRect | null) => {
    frameRef.current = { size: frame, rect };
    captureRef.current?.setFrameSize(frame.width, frame.height);
    captureRef.current?.setFrameRect(rect);
  }, []);

  const settings = normalizeGlobalSettings(message?.globalSettings);
  const orientation = routerOrientation ?? settings.screenOrientation;
  const flags = channelFlags(Array.isArray(message?.config?.channels) ? message.config.channels : []);
  const accent = (on: boolean) => ({ color: on ? 'var(--accent)' : 'var(--ink-2)' });
  const modeChip = (testId: string, icon: IconName, label: string, mode: string, hotkey: string) => (
    <Chip testId={testId} icon={icon} label={label}>
      <span style={accent(mode === 'mapping')}>{t(`mode.${mode}`)}</span>
      <KeyBox name={hotkey} />
    </Chip>
  );
  const windowButtons = platform?.windowControls === 'custom';
  const cursorText =
    settings.cursorMode === 'app' ? t(linked ? 'cursor.appConnected' : 'cursor.appWaiting') : t(`cursor.${settings.cursorMode}`);

  return (
    <div
      data-testid="mapping-page"
      style={{ height: '100vh', display: 'flex', flexDirection: 'column', background: 'var(--canvas-bg)', userSelect: 'none', overflow: 'hidden' }}
    >
      <header
        data-tovix-drag-region
        style={{
          height: headerPx,
          flex: 'none',
          display: 'flex',
          alignItems: 'center',
          gap: 6,
          padding: windowButtons ? '0 0 0 8px' : '0 8px',
          background: 'var(--titlebar)',
          // The line is drawn inside the 28 px, so the window buttons fill the header's whole height.
          boxShadow: 'inset 0 -1px 0 var(--line)',
          overflow: 'hidden',
        }}
      >
        {/* The hint takes only the room the chips and buttons leave, so it is the first to shorten. */}
        <span
          data-testid="capture-hint"
          title={t(captured ? 'hint.toggleMouse' : 'hint.clickToCapture')}
          style={{
            flex: '1 1 0',
            minWidth: 0,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            fontSize: 12,
            color: captured ? 'var(--ink-2)' : 'var(--warn)',
            whiteSpace: 'nowrap',
          }}
        >
          {t(captured ? 'hint.toggleMouse' : 'hint.clickToCapture')}
        </span>
        {message && (
          <Chip testId="chip-orientation" icon="phone" label={t('orientation.label')}>
            {t(`orientation.${orientation}`)}
            {stale ? (
              <span style={{ ...apart, color: 'var(--warn)' }}>· {t('orientation.stale')}</span>
            ) : fromPhone ? (
              <span style={{ ...apart, color: 'var(--accent)' }}>· {t('orientation.auto')}</span>
            ) : settings.rotateHotkey ? (
              <KeyBox name={settings.rotateHotkey} />
            ) : null}
          </Chip>
        )}
        {flags.keyboardDualUse && modeChip('chip-keyboard', 'keyboard', t('device.keyboard'), modes.keyboard, settings.keyboardToggleHotkey)}
        {flags.mouseDualUse && modeChip('chip-mouse', 'mouse', t('device.mouse'), modes.mouse, settings.mouseToggleHotkey)}
        {flags.padEnabled && (
          <Chip testId="chip-cursor" icon="pointer" label={t('cursor.label')}>
            <span style={{ color: settings.cursorMode === 'app' && !linked ? 'var(--warn)' : 'var(--ink-1)' }}>{cursorText}</span>
          </Chip>
        )}
        {windowButtons && <WindowButtons height={headerPx} />}
      </header>
      <div ref={areaRef} data-testid="mapping-stage" style={{ position: 'relative', flex: 1, minHeight: 0, overflow: 'hidden' }}>
        <MappingStage
          message={message}
          listedDims={listed}
          orientation={orientation}
          trailMode={trailMode}
          bridge={bridge}
          onFrame={onFrame}
        />
      </div>
    </div>
  );
}

export function MappingPage() {
  return (
    <PlatformProvider>
      <SessionProvider>
        <BaseMapsProvider>
          <MappingWindowPage />
        </BaseMapsProvider>
      </SessionProvider>
    </PlatformProvider>
  );
}
