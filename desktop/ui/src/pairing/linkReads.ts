// The companion-link reads that only refresh what a view shows: each falls back to null when it fails or when its
// answer is not the record it should be.

import * as api from '../api/commands';
import type { CursorLinkCapabilities, CursorLinkStatus, TrustedPhone } from '../api/companionLink';
import { isRecord } from '../common/records';

/** `lan_app_install_info`: the companion App's installer on the local network. */
export interface AppInstallInfo {
  url: string;
  qrSvg: string;
  version: string;
  available: boolean;
  reachable: boolean;
}

const orNull = <T>(read: () => Promise<unknown>) =>
  read().then(
    (answer) => (isRecord(answer) ? (answer as T) : null),
    () => null,
  );

export const readStatus = () => orNull<CursorLinkStatus>(api.cursorLinkStatus);
export const readTrusted = () => orNull<TrustedPhone>(api.cursorLinkTrusted);
export const readCapabilities = () => orNull<CursorLinkCapabilities>(api.cursorLinkCapabilities);
export const readInstaller = () => orNull<AppInstallInfo>(api.lanAppInstallInfo);
