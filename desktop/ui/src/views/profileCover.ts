// The cover picture of a profile: the first scene's default base map, else its first base map. Reading a detail
// costs a cloud call, so the answer is kept for the page's life per profile, under the version it was read at.

import { useEffect, useRef, useState } from 'react';
import { useProfiles, type ProfileDetail, type ProfileSummary } from '../providers/ProfilesProvider';

interface Cover {
  baseMapId: string | null;
  versionKey: string;
}

const covers = new Map<string, Cover>();

export const profileVersionKey = (profile: ProfileSummary | undefined) =>
  profile
    ? [profile.currentVersionId, profile.currentVersion, profile.updatedAt].map((v) => v ?? '').join('|')
    : 'missing';

export function coverOf(detail: ProfileDetail): string | null {
  const scene = detail.configData?.scenes?.[0];
  return scene?.defaultBaseMapId || scene?.baseMapIds?.[0] || null;
}

/** The cover's base-map id, null for none, undefined while it is still being read. */
export function useProfileCover(profileId: string): string | null | undefined {
  const { profiles, getDetail } = useProfiles();
  const summary = profiles.find((profile) => profile.id === profileId);
  const key = profileVersionKey(summary);
  const cached = covers.get(profileId);
  const [, setRead] = useState(0);
  const known = cached && cached.versionKey === key ? cached.baseMapId : undefined;
  // The list's reader changes with every change of the list: a read under way is not started again for that.
  const read = useRef(getDetail);
  read.current = getDetail;
  useEffect(() => {
    if (known !== undefined) return;
    let gone = false;
    read
      .current(profileId)
      .then(
        (detail) => covers.set(profileId, { baseMapId: coverOf(detail), versionKey: profileVersionKey(detail) }),
        () => covers.set(profileId, { baseMapId: null, versionKey: key }),
      )
      .finally(() => !gone && setRead((n) => n + 1));
    return () => {
      gone = true;
    };
  }, [profileId, key, known]);
  return known;
}
