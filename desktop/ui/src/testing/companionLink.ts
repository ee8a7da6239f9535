// The fake native side's answers about the companion App: the trusted phone, the link's state, this build's
// versions and the App it bundles for install over the LAN.

import { commands } from './fakeBridge';

export function answerCompanionApp({
  trusted = null as object | null,
  status = { phase: 'offline' } as object,
  appAvailable = true,
} = {}) {
  commands.set('cursor_link_trusted', () => trusted);
  commands.set('cursor_link_status', () => status);
  commands.set('cursor_link_capabilities', () => ({
    desktopVersion: '0.10.0',
    protocol: 1,
    bundledAppVersion: '1.2.0',
  }));
  commands.set('lan_app_install_info', () => ({
    url: 'http://192.0.2.7:8421/app',
    qrSvg: '<svg/>',
    version: '1.2.0',
    available: appAvailable,
    reachable: true,
  }));
}
