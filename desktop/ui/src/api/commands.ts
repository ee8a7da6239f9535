// One function per native command: each builds the command's argument object and nothing more. Cloud commands
// take the native language tag (`nativeLanguage` of the page language at the moment of the call); members with a
// default are always sent, optional members left undefined are dropped from the JSON by the bridge's encoder.

import { invoke } from '../bridge';
import type {
  CursorLinkCapabilities,
  CursorLinkPairing,
  CursorLinkStatus,
  DeviceFingerprint,
  PhoneRotation,
  ProfileCalibrationSelection,
  TrustedPhone,
} from './companionLink';
import type { NativeLanguage } from '../common/language';
import { withMinClientVersion } from '../common/minClientVersion';
import { pagePerfSampler } from '../common/perf';
import { readRuntimePerfLog } from '../common/storage';

type Json = unknown;
type Lang = NativeLanguage;
// Encoded in slices so a large image never builds one huge argument list.
function base64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode(...bytes.subarray(at, at + 32768));
  return btoa(binary);
}

const call = <T = Json>(cmd: string, args?: Record<string, unknown>) => invoke<T>(cmd, args);

// App information (application core).
export const platformCapabilities = () => call('platform_capabilities');
export const appVersion = () => call<string>('app_version');

// Session, accounts and update.
export const sessionBootstrap = (language: Lang) => call('session_bootstrap', { args: { language } });
export const sessionEnsure = (language: Lang) => call('session_ensure', { args: { language } });
export const authSendEmailCode = (email: string, purpose: 'login' | 'register', language: Lang) =>
  call('auth_send_email_code', { args: { email, purpose, language } });
export const authRegisterEmail = (email: string, code: string, language: Lang, username?: string, password?: string) =>
  call('auth_register_email', { args: { email, code, username, password, language } });
export const authRegisterUsername = (username: string, password: string, language: Lang) =>
  call('auth_register_username', { args: { username, password, language } });
export const authLoginEmail = (email: string, code: string, language: Lang) =>
  call('auth_login_email', { args: { email, code, language } });
export const authLoginUsername = (username: string, password: string, language: Lang) =>
  call('auth_login_username', { args: { username, password, language } });
export const authPasswordResetRequest = (email: string, language: Lang) =>
  call('auth_password_reset_request', { args: { email, language } });
export const authLogout = (language: Lang) => call('auth_logout', { args: { language } });
export const appUpdateCheck = (language: Lang) => call('app_update_check', { args: { language } });
export const appUpdateDownload = (url: string, expectedMd5: string, expectedSize: number, versionName: string) =>
  call('app_update_download', { args: { url, expectedMd5, expectedSize, versionName } });

// Profiles and templates. The configuration carries the lowest client version that can open it; an unknown
// mapping type throws before anything is sent.
export const profilesList = (language: Lang) => call('profiles_list', { args: { language } });
export const profileGet = (profileId: string, language: Lang) => call('profile_get', { args: { profileId, language } });
export const profileCreate = (config: object, language: Lang) =>
  Promise.resolve().then(() => call('profile_create', { args: { config: withMinClientVersion(config), language } }));
export const profileSave = (profileId: string, baseVersion: Json, config: object, language: Lang) =>
  Promise.resolve().then(() =>
    call('profile_save', { args: { profileId, baseVersion, config: withMinClientVersion(config), language } }),
  );
export const profileDuplicate = (profileId: string, language: Lang) =>
  call('profile_duplicate', { args: { profileId, language } });
export const profileDelete = (profileId: string, language: Lang) =>
  call('profile_delete', { args: { profileId, language } });
export const profileTemplatesList = (language: Lang, filters: Record<string, unknown> = {}) =>
  call('profile_templates_list', { args: { language, filters } });
export const profileTemplateGet = (slug: string, language: Lang) =>
  call('profile_template_get', { args: { slug, language } });
export const profileTemplateImport = (slug: string, name: string, language: Lang) =>
  call('profile_template_import', { args: { slug, name, language } });

// Base maps, image caches and LAN upload.
export const basemapsList = (language: Lang, inbox = false, source?: string) =>
  call('basemaps_list', { args: { inbox, source, language } });
export const basemapUpload = (bytes: Uint8Array, filename: string, source: string, language: Lang) =>
  call('basemap_upload', { args: { dataBase64: base64(bytes), filename, source, language } });
export const basemapCachedImage = (baseMapId: string, variant: string, language: Lang, force = false) =>
  call('basemap_cached_image', { args: { baseMapId, variant, force, language } });
export const basemapDelete = (baseMapId: string, language: Lang, confirm = false) =>
  call('basemap_delete', { args: { baseMapId, confirm, language } });
export const remoteImageCached = (cacheKey: string, url: string | null, force: boolean) =>
  call('remote_image_cached', { args: { cacheKey, url, force } });
export const lanUploadStart = () => call('lan_upload_start');
export const lanUploadStop = (token: string) => call('lan_upload_stop', { token });
export const lanAppInstallInfo = () => call('lan_app_install_info');
export const qrCodeSvg = (data: string) => call<string>('qr_code_svg', { data });

// Companion link and calibration store.
export const cursorLinkStart = () => call<CursorLinkPairing>('cursor_link_start');
export const cursorLinkStop = (token: string) => call('cursor_link_stop', { token });
export const cursorLinkStatus = () => call<CursorLinkStatus>('cursor_link_status');
export const cursorLinkCapabilities = () => call<CursorLinkCapabilities>('cursor_link_capabilities');
export const cursorLinkTrusted = () => call<TrustedPhone | null>('cursor_link_trusted');
export const cursorLinkUnpair = () => call('cursor_link_unpair');
export const cursorLinkSend = (x: number, y: number, tapFlash: boolean) => call('cursor_link_send', { x, y, tapFlash });
export const cursorLinkHide = () => call('cursor_link_hide');
export const cursorLinkDevice = () => call<DeviceFingerprint | null>('cursor_link_device');
export const cursorLinkRotation = () => call<PhoneRotation | null>('cursor_link_rotation');
export const cursorLinkCalBegin = () => call<string>('cursor_link_cal_begin');
export const cursorLinkCalSetRotation = (target: string) => call('cursor_link_cal_set_rotation', { target });
export const cursorLinkCalProbe = (sampleId: string, repeat: number, bxPct: number, byPct: number) =>
  call('cursor_link_cal_probe', { sampleId, repeat, bxPct, byPct });
export const cursorLinkCalPenProbe = (sampleId: string, repeat: number, bxPct: number, byPct: number) =>
  call('cursor_link_cal_pen_probe', { sampleId, repeat, bxPct, byPct });
export const cursorLinkCalEnd = (result: string) => call('cursor_link_cal_end', { result });
export const cursorLinkCalAbort = () => call('cursor_link_cal_abort');
export const cursorLinkCalLog = (line: string) => call('cursor_link_cal_log', { line });
export const calibrationGet = (deviceKey: string) => call('calibration_get', { deviceKey });
export const calibrationSave = (deviceKey: string, payload: Json) => call('calibration_save', { deviceKey, payload });
export const calibrationList = () => call('calibration_list');
export const calibrationDelete = (deviceKey: string) => call('calibration_delete', { deviceKey });
export const profileCalibrationGet = (profileId: string) =>
  call<ProfileCalibrationSelection | null>('profile_calibration_get', { profileId });
export const profileCalibrationSelect = (profileId: string, deviceKey: string) =>
  call<ProfileCalibrationSelection>('profile_calibration_select', { profileId, deviceKey });
export const profileCalibrationSetManualRotation = (profileId: string, rotation: Json) =>
  call('profile_calibration_set_manual_rotation', { profileId, rotation });

// Device link.
export const deviceSnapshot = () => call('device_snapshot');
export const checkAoaSupport = (platformId: string) => call('check_aoa_support', { args: { platformId } });
export const testHidKeyboard = (platformId: string) => call('test_hid_keyboard', { args: { platformId } });
// The native side logs its own perf lines while the page's sampler is on.
export const hidSessionStart = (start: { deviceSelector: unknown; devices: unknown; transport: unknown }) =>
  call('hid_session_start', { args: { ...start, runtimePerfLogging: readRuntimePerfLog() } });
export const hidSessionStop = () => call('hid_session_stop');

// The four report sends are counted and timed by the runtime perf sampler.
function hidSend(kind: 'key' | 'mouse' | 'touch' | 'pen', report: number[]) {
  perf.count(`ipc.hid.${kind}.invoke`);
  return perf.time(`ipc.hid.${kind}.ms`, call(`hid_send_${kind}`, { report }));
}
export const hidSendKey = (report: number[]) => hidSend('key', report);
export const hidSendMouse = (report: number[]) => hidSend('mouse', report);
export const hidSendTouch = (report: number[]) => hidSend('touch', report);
export const hidSendPen = (report: number[]) => hidSend('pen', report);

export const hidSerialPorts = () => call('hid_serial_ports');
export const esp32Probe = (port: string) => call('esp32_probe', { port });
export const firmwareAvailable = () => call('firmware_available');
export const firmwareFlash = (port: string, baud?: number) => call('firmware_flash', { port, baud });
export const ch340DriverStatus = () => call('ch340_driver_status');
export const ch340InstallerAvailable = () => call('ch340_installer_available');
export const ch340InstallDriver = () => call('ch340_install_driver');

// Mapping window, native capture and the probe window.
export const mappingWindowOpen = (width: number, height: number) =>
  call('mapping_window_open', { args: { width, height } });
export const mappingWindowResize = (aspect: number) => call('mapping_window_resize', { args: { aspect } });
export const mappingWindowClose = () => call('mapping_window_close');
// `clip`: the phone frame in physical pixels of the page, or null.
export const mappingNativeCaptureStart = (
  mode: string,
  clip: { x: number; y: number; width: number; height: number } | null,
  flushHz: number,
) => call('mapping_native_capture_start', { args: { mode, clip, flushHz } });
export const mappingNativeCaptureStop = () => call('mapping_native_capture_stop');
export const nativeProbeWindowOpen = () => call('native_probe_window_open');
// "state1" confines the cursor to `clip` (physical pixels); "state2" sends none.
export const nativeProbeStart = (
  mode: 'state1' | 'state2',
  clip: { x: number; y: number; width: number; height: number } | undefined,
  flushHz: number,
  countOnly: boolean,
) => call('native_probe_start', { args: { mode, clip, flushHz, countOnly } });
export const nativeProbeStop = () => call('native_probe_stop');
export const nativeProbeStats = () => call('native_probe_stats');

// Runtime engine.
export const runtimeEngineStart = () => call('runtime_engine_start');
export const runtimeEngineStop = () => call('runtime_engine_stop');
export const runtimeEngineLoad = (payload: {
  config: Json;
  activeSceneId: Json;
  deviceWidth: number;
  deviceHeight: number;
  globalSettings: Json;
}) => call('runtime_engine_load', { payload });
export const runtimeEngineKey = (keyName: string, source: string, down: boolean) =>
  call('runtime_engine_key', { keyName, source, down });
export const runtimeEngineWheel = (deltaY: number) => call('runtime_engine_wheel', { deltaY });
export const runtimeEngineCursorPos = (x: number, y: number) => call('runtime_engine_cursor_pos', { x, y });
export const runtimeEngineCursorTap = (kind: string, x: number, y: number) =>
  call('runtime_engine_cursor_tap', { kind, x, y });
export const runtimeEngineRelease = (scope: string) => call('runtime_engine_release', { scope });
export const runtimeEngineSetOrientation = (orientation: string) =>
  call('runtime_engine_set_orientation', { orientation });
export const runtimeEngineSetTransform = (matrix: Json) => call('runtime_engine_set_transform', { matrix });
export const runtimeEngineSetTrails = (enabled: boolean) => call('runtime_engine_set_trails', { enabled });
export const runtimeEnginePenShown = (shown: boolean, x: number, y: number) =>
  call('runtime_engine_pen_shown', { shown, x, y });

// Driver management.
// The ids as four hexadecimal digits each, the form the helper takes.
export const driverHelperInspect = (vid: string[] = [], pid: string[] = []) =>
  call('driver_helper_inspect', { args: { vid, pid } });
export const driverHelperBind = (
  instanceId: string,
  options: { elevated?: boolean; dryRun?: boolean; packageZipPath?: string | null; recoveryMetadata?: Json } = {},
) =>
  call('driver_helper_bind', {
    args: {
      instanceId,
      elevated: options.elevated ?? false,
      dryRun: options.dryRun ?? false,
      packageZipPath: options.packageZipPath ?? null,
      recoveryMetadata: options.recoveryMetadata ?? null,
    },
  });
export const driverHelperRestore = (stateFile: string, elevated = false, dryRun = false) =>
  call('driver_helper_restore', { args: { stateFile, elevated, dryRun } });
export const driverResolveInstallPlan = (
  dossier: Json,
  instanceId: string,
  language: Lang,
  currentInf: string | null = null,
) => call('driver_resolve_install_plan', { args: { dossier, instanceId, currentInf, language } });
export const driverSubscribeNotification = (
  packageKey: string,
  requestId: string,
  email: string,
  // This command alone takes the short form.
  language: 'zh' | 'en',
  deviceLabel = '',
) => call('driver_subscribe_notification', { args: { packageKey, requestId, email, language, deviceLabel } });
export const driverListRecoveryPoints = () => call('driver_list_recovery_points');
export const driverListTempDrivers = () => call('driver_list_temp_drivers');
export const driverCleanupTempDrivers = (
  options: { oemInf?: string[]; all?: boolean; purgeState?: boolean; dryRun?: boolean } = {},
) =>
  call('driver_cleanup_temp_drivers', {
    args: {
      oemInf: options.oemInf ?? [],
      all: options.all ?? false,
      purgeState: options.purgeState ?? false,
      dryRun: options.dryRun ?? false,
    },
  });

// Diagnostics and feedback.
export const diagnosticsJournal = (limit = 100) => call('diagnostics_journal', { args: { limit } });
export const diagnosticsExport = () => call('diagnostics_export');
export const feedbackDiagnoseUsb = () => call('feedback_diagnose_usb');
export const feedbackUploadUsbDiagnose = (language: Lang) =>
  call('feedback_upload_usb_diagnose', { args: { language } });
export const feedbackUploadLogs = (language: Lang, description: string | null) =>
  call('feedback_upload_logs', { args: { language, description, title: null } });
export const feedbackUploadCalibration = (deviceKey: string, language: Lang) =>
  call('feedback_upload_calibration', { args: { deviceKey, language, sessionId: null } });
export const runtimePerfLog = (line: string) => call<string>('runtime_perf_log', { line });

// The page's one sampler, flushing through the command above.
export const perf = pagePerfSampler(runtimePerfLog);
