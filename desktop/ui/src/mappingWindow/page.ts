// The mapping window's engine bridge, router and capture as the page builds them: on the native commands and events,
// the page's perf sampler and the window's own input.

import * as api from '../api/commands';
import {
  onEngineAiming,
  onEngineTouchActive,
  onEngineTrails,
  onMappingNativeButton,
  onMappingNativeMotion,
  onMappingNativeWheel,
  onMappingNativeHold,
} from '../api/events';
import { pageReportCommands } from '../hid/page';
import { readDebugInput } from '../common/storage';
import { EngineBridge } from './engineBridge';
import { InputCaptureController, type CaptureHold, type CaptureProblem, type Listenable } from './inputCapture';
import { InputRouter, type RouterHandlers } from './inputRouter';
import type { InputSink } from './inputEvents';

export const pageEngineBridge = () =>
  new EngineBridge({
    commands: {
      start: api.runtimeEngineStart,
      stop: api.runtimeEngineStop,
      load: api.runtimeEngineLoad,
      key: api.runtimeEngineKey,
      wheel: api.runtimeEngineWheel,
      cursorPos: api.runtimeEngineCursorPos,
      cursorTap: api.runtimeEngineCursorTap,
      release: api.runtimeEngineRelease,
      setOrientation: api.runtimeEngineSetOrientation,
      setTransform: api.runtimeEngineSetTransform,
      setTrails: api.runtimeEngineSetTrails,
      penShown: (shown, x, y) => api.runtimeEnginePenShown(shown, x as number, y as number),
    },
    events: { aiming: onEngineAiming, touchActive: onEngineTouchActive, trails: onEngineTrails },
  });

// The sampler records only while it is on; its checks are cheap enough for every motion sample.
const perfWhenOn = {
  count: (name: string) => api.perf.active() && api.perf.count(name),
  sample: (name: string, ms: number) => api.perf.active() && api.perf.sample(name, ms),
};

export const pageInputRouter = (engine: EngineBridge, handlers: RouterHandlers) =>
  new InputRouter({
    engine,
    handlers,
    reportCommands: pageReportCommands,
    cursorLink: { send: api.cursorLinkSend, hide: api.cursorLinkHide },
    perf: perfWhenOn,
  });

const cursorStyleId = 'tovix-aiming-cursor';

// While the engine aims the system cursor is hidden on every element of the window.
function hideCursorEverywhere(hidden: boolean): void {
  const existing = document.getElementById(cursorStyleId);
  if (!hidden) return existing?.remove();
  if (existing) return;
  const style = document.createElement('style');
  style.id = cursorStyleId;
  style.textContent = '* { cursor: none !important; }';
  document.head.appendChild(style);
}

export const pageInputCapture = (
  target: Listenable,
  sink: InputSink,
  onCapturedChange: (captured: boolean) => void,
  onCaptureProblem?: (problem: CaptureProblem | null) => void,
  onHoldChange?: (hold: CaptureHold | null) => void,
) =>
  new InputCaptureController({
    target,
    window,
    sink,
    onCapturedChange,
    onCaptureProblem,
    onHoldChange,
    native: {
      start: api.mappingNativeCaptureStart,
      stop: api.mappingNativeCaptureStop,
      onMotion: onMappingNativeMotion,
      onButton: onMappingNativeButton,
      onWheel: onMappingNativeWheel,
      onHold: onMappingNativeHold,
    },
    pixelRatio: () => window.devicePixelRatio || 1,
    hideCursor: hideCursorEverywhere,
    debug: readDebugInput(),
    perf: perfWhenOn,
  });
