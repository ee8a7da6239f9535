// The rules of the profile library that need no page: the identity a library belongs to, which profile is active,
// and the configuration documents the library writes on its own (a rename of a profile without one, a new profile).

import { shapeDisagrees } from '../calibration/geometry';
import { defaultGlobalSettings, normalizeGlobalSettings } from '../profileModel/globalSettings';
import type { SessionInfo } from './SessionProvider';

export interface SceneDocument {
  id: string;
  name: string;
  baseMapIds: string[];
  defaultBaseMapId: string | null;
  mappings: unknown[];
  [member: string]: unknown;
}

export interface ProfileDocument {
  schemaVersion: string;
  name: string;
  channels: string[];
  scenes: SceneDocument[];
  [member: string]: unknown;
}

export interface ProfileSummary {
  id: string;
  name: string;
  channels: string[];
  updatedAt?: string | null;
  currentVersion?: number | null;
  currentVersionId?: string | null;
  [member: string]: unknown;
}

export interface ProfileDetail extends ProfileSummary {
  configSchemaVersion?: string | null;
  configData: ProfileDocument | null;
}

export const identityKey = (session: SessionInfo) =>
  `${session.identityType ?? 'none'}:${session.user?.id ?? session.subjectId ?? ''}`;

export function summaryOf(detail: ProfileDetail): ProfileSummary {
  const { configData: _document, ...summary } = detail;
  return summary;
}

// Unparsable or missing times count as the oldest.
const updatedTime = (profile: ProfileSummary) => {
  const time = Date.parse(profile.updatedAt ?? '');
  return Number.isNaN(time) ? -Infinity : time;
};

// The most recently updated profile; on equal times the earlier in the list.
export function mostRecentlyUpdated(profiles: readonly ProfileSummary[]): string | null {
  let best: ProfileSummary | null = null;
  for (const profile of profiles) if (best === null || updatedTime(profile) > updatedTime(best)) best = profile;
  return best?.id ?? null;
}

export function chooseActiveProfile(
  profiles: readonly ProfileSummary[],
  current: string | null,
  stored: string | null,
): string | null {
  const listed = (id: string | null) => id !== null && profiles.some((profile) => profile.id === id);
  if (listed(current)) return current;
  if (listed(stored)) return stored;
  return mostRecentlyUpdated(profiles);
}

// The detail's document, or the least document for a profile that has none yet.
export function documentOf(detail: ProfileDetail): ProfileDocument {
  return (
    detail.configData ?? {
      schemaVersion: detail.configSchemaVersion || '1.0',
      name: detail.name,
      channels: detail.channels ?? [],
      scenes: [],
    }
  );
}

// The document a scene edit of the inbox starts from: the stored one exactly as it is (members this page does not
// know, and mappings of older forms, are kept), or the least document, naming its profile, for one without.
export function documentForSceneEdit(detail: ProfileDetail): ProfileDocument {
  return detail.configData ?? { ...documentOf(detail), profileId: detail.id };
}

export const baseVersionOf = (detail: ProfileSummary) => detail.currentVersion ?? 1;

// A profile starts in the orientation of the screenshot it was made from: the default orientation is a landscape
// one, and a portrait picture in it would neither be drawn nor have its keys land where they were placed.
export function newProfileDocument(
  name: string,
  channels: readonly string[],
  baseMapIds: readonly string[],
  sceneId: string,
  firstBaseMapSize: { width: number; height: number } | null = null,
): ProfileDocument {
  const document: ProfileDocument = {
    schemaVersion: '1.0',
    name: name.trim(),
    channels: [...channels],
    scenes: [
      {
        id: sceneId,
        name: 'Default',
        baseMapIds: [...baseMapIds],
        defaultBaseMapId: baseMapIds[0] ?? null,
        mappings: [],
      },
    ],
  };
  if (shapeDisagrees(firstBaseMapSize, defaultGlobalSettings.screenOrientation))
    document.globalSettings = normalizeGlobalSettings({ screenOrientation: 'portrait' });
  return document;
}

// List updates: each takes the latest list, so actions that finish in any order all take effect.
export const withFront = (list: readonly ProfileSummary[], profile: ProfileSummary) => [
  profile,
  ...list.filter((p) => p.id !== profile.id),
];
export const withReplaced = (list: readonly ProfileSummary[], profile: ProfileSummary) =>
  list.map((p) => (p.id === profile.id ? profile : p));
// The listed summary of the profile replaced by `profile` when that carries a newer version; otherwise the very
// same list, so a read that tells nothing new changes nothing.
export function withFresher(list: ProfileSummary[], profile: ProfileSummary): ProfileSummary[] {
  const newer = (p: ProfileSummary) => p.id === profile.id && (profile.currentVersion ?? 1) > (p.currentVersion ?? 1);
  return list.some(newer) ? list.map((p) => (newer(p) ? profile : p)) : list;
}
export const without = (list: readonly ProfileSummary[], id: string) => list.filter((p) => p.id !== id);

export const matchesSearch = (profile: ProfileSummary, search: string) =>
  (profile.name ?? '').toLowerCase().includes(search.trim().toLowerCase());
