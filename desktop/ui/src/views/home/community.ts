// The official community group named in the bootstrap configuration ("app.qgroup").

import { webLink } from '../../common/safeLinks';

export interface CommunityGroup {
  qq: string;
  qrcode: string;
  // Only an http or https address; anything else is dropped.
  url: string | null;
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export function communityGroup(config: Record<string, unknown> | undefined | null): CommunityGroup | null {
  const raw = config?.['app.qgroup'];
  if (!raw || typeof raw !== 'object') return null;
  const entry = raw as Record<string, unknown>;
  const group = { qq: text(entry.qq), qrcode: text(entry.qrcode), url: webLink(entry.url) };
  return group.qrcode !== '' || group.url !== null ? group : null;
}
