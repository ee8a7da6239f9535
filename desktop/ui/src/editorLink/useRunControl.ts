// The editor's hold on the run control: one RunControl for the editor's life, fed from the editor's current state
// (configuration, selected scene, base maps, devices, output method) and from the native events that end a run.

import { useEffect, useReducer, useRef } from 'react';
import * as api from '../api/commands';
import { onHidSession, onMappingWindowDestroyed } from '../api/events';
import { emitTo, listen } from '../bridge';
import type { ConfigDocument } from '../profileModel/document';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { useDevice } from '../providers/DeviceProvider';
import { readiness } from '../providers/deviceStatus';
import { useOutputMethod } from '../providers/outputMethod';
import { useListener } from '../providers/useListener';
import { useVerification } from '../providers/VerificationProvider';
import { mappingReadyEvent, channelsOf, type BaseMapDims } from './message';
import { displayBaseMapId, notRunnableReason, RunControl, type RunInputs } from './runControl';
import { logFailure } from '../common/failures';

export interface EditorRunState {
  config: ConfigDocument | null;
  activeSceneId: string | null;
  /** The base map the user chose per scene. */
  baseMapChoice: Record<string, string>;
  baseMaps: readonly unknown[];
  hasInvalidMapping: boolean;
}

const dimsOf = (baseMaps: readonly unknown[], id: string | null): BaseMapDims | null => {
  const found = id
    ? (baseMaps.find((b) => (b as { id?: unknown })?.id === id) as { width?: unknown; height?: unknown })
    : undefined;
  return found && typeof found.width === 'number' && typeof found.height === 'number'
    ? { width: found.width, height: found.height }
    : null;
};

export function useRunControl(editor: EditorRunState) {
  const { snapshot, refresh: refreshDevices } = useDevice();
  const verification = useVerification();
  const output = useOutputMethod();
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  const latest = useRef({ editor, snapshot, verification, output });
  latest.current = { editor, snapshot, verification, output };

  const inputs = (): RunInputs => {
    const { editor: e, snapshot: s, verification: v, output: o } = latest.current;
    const settings = normalizeGlobalSettings(e.config?.globalSettings);
    return {
      channels: channelsOf(e.config),
      cursorMode: settings.cursorMode,
      effectiveMethod: o.effectiveMethod,
      serialPort: o.serialPort,
      snapshot: s,
      readyPhoneIds: (s.phones ?? []).filter((p) => readiness(p, v.get(p)) === 'ready').map((p) => p.platformId),
      hasInvalidMapping: e.hasInvalidMapping,
    };
  };

  const control = useRef<RunControl | null>(null);
  control.current ??= new RunControl({
    commands: {
      hidSessionStart: (start) =>
        api.hidSessionStart({
          deviceSelector: start.deviceSelector,
          devices: start.devices,
          transport: start.transport,
        }),
      hidSessionStop: api.hidSessionStop,
      mappingWindowOpen: api.mappingWindowOpen,
      mappingWindowResize: api.mappingWindowResize,
      mappingWindowClose: api.mappingWindowClose,
      cursorLinkHide: api.cursorLinkHide,
      emitTo,
    },
    message: (hidStream) => {
      const { config, activeSceneId, baseMapChoice, baseMaps } = latest.current.editor;
      if (!config) return null;
      const scene = (config.scenes ?? []).find((s) => s?.id === activeSceneId) ?? null;
      const baseMapId = displayBaseMapId(scene, scene ? baseMapChoice[scene.id] : null);
      return {
        config,
        activeSceneId,
        displayBaseMapId: baseMapId,
        displayBaseMapDims: dimsOf(baseMaps, baseMapId),
        globalSettings: normalizeGlobalSettings(config.globalSettings),
        hidStream,
      };
    },
    inputs,
    availableHeight: () => window.screen?.availHeight || window.innerHeight,
    onChange: rerender,
  });
  const run = control.current;

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen(mappingReadyEvent, () => run.onMappingReady()).then(
      (fn) => (gone ? fn() : (unlisten = fn)),
      logFailure('[run] listening to the mapping window'),
    );
    return () => {
      gone = true;
      unlisten?.();
      run.dispose();
    };
  }, [run]);
  useListener(onMappingWindowDestroyed, () => void run.onWindowDestroyed());
  useListener(onHidSession, (payload) => void run.onSessionEvent(payload));
  useEffect(() => void run.onSnapshot(snapshot), [run, snapshot]);
  // The device snapshot says whether a session runs; read again as a run starts or ends, the title bar's pill follows
  // at once instead of on the device monitor's next round.
  const runState = run.snapshot().state;
  const settledState = runState === 'running' || runState === 'idle' ? runState : null;
  useEffect(() => {
    if (settledState) void refreshDevices();
  }, [settledState, refreshDevices]);
  useEffect(() => run.onEdited(), [run, editor.config, editor.activeSceneId, editor.baseMapChoice, editor.baseMaps]);

  return { run, snapshot: run.snapshot(), notRunnable: notRunnableReason(inputs()) };
}
