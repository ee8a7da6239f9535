// One function per native event: each hands its handler the payload alone and resolves to the unlisten function.

import { listen, type UnlistenFn } from '../bridge';
import type { CursorLinkCalEvent, CursorLinkStatus } from './companionLink';

type Handler<T = unknown> = (payload: T) => void;
const on =
  <T = unknown>(event: string) =>
  (handler: Handler<T>): Promise<UnlistenFn> =>
    listen<T>(event, handler);

export const onSession = on('tovix://session');
export const onAppUpdate = on('tovix://app-update');
export const onDevice = on('tovix://device');
export const onHidSession = on('tovix://hid-session');
export const onFirmwareFlash = on('tovix://firmware-flash');
export const onLanUpload = on('tovix://lan-upload');
export const onCursorLink = on<CursorLinkStatus>('tovix://cursor-link');
export const onCursorLinkCal = on<CursorLinkCalEvent>('tovix://cursor-link-cal');
export const onMappingNativeMotion = on('tovix://mapping-native-motion');
export const onMappingNativeButton = on('tovix://mapping-native-button');
export const onMappingNativeWheel = on('tovix://mapping-native-wheel');
export const onMappingNativeHold = on('tovix://mapping-native-hold');
export const onEngineAiming = on('tovix://engine-aiming');
export const onEngineTouchActive = on('tovix://engine-touch-active');
export const onEngineTrails = on('tovix://engine-trails');
export const onNativeProbeMotion = on('tovix://native-probe-motion');

// Only the window's destruction matters to the page.
export const onMappingWindowDestroyed = (handler: Handler) =>
  listen('tovix://mapping-window', (payload) => {
    if (payload !== null && typeof payload === 'object' && (payload as { event?: unknown }).event === 'destroyed')
      handler(payload);
  });
