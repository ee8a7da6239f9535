// The base map that stands for a profile on its card: the first scene's default map, else its first map. Read from
// the profile's detail once per profile version and kept for the page's life.

import { useEffect, useState } from 'react';
import { useProfiles } from '../../providers/ProfilesProvider';
import { documentOf, type ProfileSummary } from '../../providers/profileRules';

interface CoverEntry {
  baseMapId: string | null;
  versionKey: string;
}

const covers = new Map<string, CoverEntry>();

export const profileVersionKey = (profile: ProfileSummary | undefined) =>
  profile ? [profile.currentVersionId ?? '', profile.currentVersion ?? '', profile.updatedAt ?? ''].join('|') : 'missing';

// A base-map id, null for none, undefined while not yet known.
export function useProfileCover(profile: ProfileSummary): string | null | undefined {
  const { getDetail } = useProfiles();
  const versionKey = profileVersionKey(profile);
  const cached = covers.get(profile.id);
  const [cover, setCover] = useState<string | null | undefined>(cached?.versionKey === versionKey ? cached.baseMapId : undefined);

  useEffect(() => {
    const known = covers.get(profile.id);
    if (known?.versionKey === versionKey) return setCover(known.baseMapId);
    let current = true;
    getDetail(profile.id).then(
      (detail) => {
        const scene = documentOf(detail).scenes[0];
        const baseMapId = scene?.defaultBaseMapId ?? scene?.baseMapIds?.[0] ?? null;
        covers.set(profile.id, { baseMapId, versionKey: profileVersionKey(detail) });
        if (current) setCover(baseMapId);
      },
      () => {
        covers.set(profile.id, { baseMapId: null, versionKey });
        if (current) setCover(null);
      },
    );
    return () => {
      current = false;
    };
  }, [profile.id, versionKey, getDetail]);

  return cover;
}
