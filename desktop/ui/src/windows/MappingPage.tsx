// The mapping window's page: it takes the running configuration from the editor, connects the HID stream, loads
// the engine, captures the input and routes it, follows the phone's calibration and rotation through the companion
// link, and shows a header with the capture hint and the current modes above the phone frame. Each of those jobs is
// a hook of its own in mappingWindow/; this file puts them together in the order their effects must run.
// No control of this page opens a pop-up (a list's options, a date or colour picker): on XWayland the visible
// cursor is held by a pointer grab whose events reach the page through the browser, and a pop-up is a window of its
// own that gets none of them, so its click would land on the page beneath.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentWindow } from '../bridge';
import { removeSplash } from '../boot/splash';
import type { IconName } from '../components/Icon';
import { WindowButtons } from '../components/TitleBar';
import type { BaseMapDims } from '../editorLink/message';
import { channelFlags } from '../profileModel/channels';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { HeaderHint, StageHint, type HintFit } from '../mappingWindow/CaptureHint';
import { apart, Chip, useChipFit } from '../mappingWindow/HeaderChips';
import { captureHintKey } from '../mappingWindow/inputCapture';
import type { Modes, RouterHandlers } from '../mappingWindow/inputRouter';
import { MappingStage } from '../mappingWindow/MappingStage';
import { deviceSize } from '../mappingWindow/stageLayout';
import { useCaptureArea } from '../mappingWindow/useCaptureArea';
import { useEditorMessage } from '../mappingWindow/useEditorMessage';
import { useEngineLoad } from '../mappingWindow/useEngineLoad';
import { useFingerTrailMode } from '../mappingWindow/useFingerTrailMode';
import { useHidStream } from '../mappingWindow/useHidStream';
import { useMappingSession, useSessionEnd } from '../mappingWindow/useMappingSession';
import { usePhoneCalibration } from '../mappingWindow/usePhoneCalibration';
import { BaseMapsProvider, useBaseMaps } from '../providers/BaseMapsProvider';
import { PlatformProvider, usePlatform } from '../providers/PlatformProvider';
import { SessionProvider } from '../providers/SessionProvider';
import { logFailure } from '../common/failures';

const headerPx = 28;

function listedDims(baseMaps: readonly unknown[], id: string | null | undefined): BaseMapDims | null {
  if (!id) return null;
  const found = baseMaps.find((b) => (b as { id?: unknown })?.id === id) as
    { width?: unknown; height?: unknown } | undefined;
  return found && typeof found.width === 'number' && typeof found.height === 'number'
    ? { width: found.width, height: found.height }
    : null;
}

function MappingWindowPage() {
  const { t, i18n } = useTranslation('runtime');
  const platform = usePlatform();
  const { basemaps: baseMaps } = useBaseMaps();
  const [modes, setModes] = useState<Modes>({ keyboard: 'mapping', mouse: 'mapping' });
  const [hintFit, setHintFit] = useState<HintFit>('whole');
  const areaRef = useRef<HTMLDivElement | null>(null);
  const headerRef = useRef<HTMLElement | null>(null);
  // The router's events reach the hooks below through this; it calls its aiming handler as it is made.
  const events = useRef<RouterHandlers>({});
  const session = useMappingSession(events);

  // The splash goes, the title follows the language.
  useEffect(() => removeSplash(), []);
  const trailMode = useFingerTrailMode();
  useEffect(() => {
    void currentWindow.setTitle(t('window.title')).catch(logFailure('[mapping] setting the window title'));
  }, [t, i18n.language]);

  const message = useEditorMessage();
  const streamReady = useHidStream(message, session);
  const profileId = typeof message?.config?.profileId === 'string' ? message.config.profileId : null;
  const calibration = usePhoneCalibration(session.router, profileId);
  const { captured, problem, hold, capture, onFrame } = useCaptureArea(areaRef, session);
  // Captured, the hint says how far the mouse is held; uncaptured, it asks for a click, or says what keeps the mouse
  // from being captured here.
  const hint = captureHintKey(captured, hold, problem);
  useSessionEnd(session);
  events.current = {
    ...calibration.handlers,
    onModesChange: setModes,
    onAimingChange: (aiming) => capture.current?.setAiming(aiming),
  };

  const listed = listedDims(baseMaps, message?.displayBaseMapId);
  const size = deviceSize(listed, message?.displayBaseMapDims ?? null);
  useEngineLoad(message, streamReady, size, capture, session);

  const { linked, stale, fromPhone } = calibration;
  const { bridge } = session;
  const settings = normalizeGlobalSettings(message?.globalSettings);
  const orientation = calibration.orientation ?? settings.screenOrientation;
  const flags = channelFlags(Array.isArray(message?.config?.channels) ? message.config.channels : []);
  const accent = (on: boolean) => ({ color: on ? 'var(--accent)' : 'var(--ink-2)' });
  const modeChip = (testId: string, icon: IconName, label: string, mode: string, hotkey: string) => (
    <Chip
      testId={testId}
      icon={icon}
      label={label}
      hotkey={hotkey}
      fit={chipFit}
      said={t(`mode.${mode}`)}
      tone={accent(mode === 'mapping').color}
    >
      <span style={accent(mode === 'mapping')}>{t(`mode.${mode}`)}</span>
    </Chip>
  );
  const windowButtons = platform?.windowControls === 'custom';
  const cursorWaiting = settings.cursorMode === 'app' && !linked;
  // What the chips say: when it changes, they are fitted again from their whole form.
  const chipWords = JSON.stringify([i18n.language, orientation, stale, fromPhone, modes, linked, flags, settings]);
  const chipFit = useChipFit(headerRef, chipWords);
  const cursorText =
    settings.cursorMode === 'app'
      ? t(linked ? 'cursor.appConnected' : 'cursor.appWaiting')
      : t(`cursor.${settings.cursorMode}`);

  return (
    <div
      data-testid="mapping-page"
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--canvas-bg)',
        userSelect: 'none',
        overflow: 'hidden',
      }}
    >
      <header
        ref={headerRef}
        data-tovix-drag-region
        data-chip-fit={chipFit}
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
        {/* The hint takes only the room the chips and buttons leave, shortening or moving below when that is little. */}
        <HeaderHint captured={captured} hintKey={hint} onFit={setHintFit} />
        {message && (
          <Chip
            testId="chip-orientation"
            icon="phone"
            label={t('orientation.label')}
            hotkey={stale || fromPhone ? undefined : settings.rotateHotkey || undefined}
            fit={chipFit}
            said={[
              t(`orientation.${orientation}`),
              ...(stale ? [t('orientation.stale')] : fromPhone ? [t('orientation.auto')] : []),
            ].join(' · ')}
            tone={stale ? 'var(--warn)' : fromPhone ? 'var(--accent)' : undefined}
          >
            {t(`orientation.${orientation}`)}
            {stale ? (
              <span style={{ ...apart, color: 'var(--warn)' }}>· {t('orientation.stale')}</span>
            ) : fromPhone ? (
              <span style={{ ...apart, color: 'var(--accent)' }}>· {t('orientation.auto')}</span>
            ) : null}
          </Chip>
        )}
        {flags.keyboardDualUse &&
          modeChip('chip-keyboard', 'keyboard', t('device.keyboard'), modes.keyboard, settings.keyboardToggleHotkey)}
        {flags.mouseDualUse &&
          modeChip('chip-mouse', 'mouse', t('device.mouse'), modes.mouse, settings.mouseToggleHotkey)}
        {flags.padEnabled && (
          <Chip
            testId="chip-cursor"
            icon="pointer"
            label={t('cursor.label')}
            fit={chipFit}
            said={cursorText}
            tone={cursorWaiting ? 'var(--warn)' : undefined}
          >
            <span style={{ color: cursorWaiting ? 'var(--warn)' : 'var(--ink-1)' }}>{cursorText}</span>
          </Chip>
        )}
        {windowButtons && <WindowButtons height={headerPx} />}
      </header>
      <div
        ref={areaRef}
        data-testid="mapping-stage"
        style={{ position: 'relative', flex: 1, minHeight: 0, overflow: 'hidden' }}
      >
        {hintFit === 'line' && <StageHint captured={captured} hintKey={hint} />}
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
