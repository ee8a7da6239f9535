// The guide statuses of a scene, worked out again (hashing is asynchronous) when the scene, its mappings' type,
// position or description, its guides or the base-map list change; a late answer for an older input is dropped.

import { useEffect, useMemo, useState } from 'react';
import { sceneGuides, type Scene } from '../../profileModel/document';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { guideStatuses, type GuideStatus } from './guideStatus';

function statusInputs(scene: Scene | null | undefined): string {
  if (!scene) return '';
  const mappings = (Array.isArray(scene.mappings) ? scene.mappings : []).map((m) => [
    m.mappingType,
    m.position,
    m.description,
  ]);
  return JSON.stringify([scene.id, mappings, sceneGuides(scene)]);
}

export function useGuideStatuses(scene: Scene | null | undefined): Record<string, GuideStatus> {
  const { basemaps, guideBasemaps, byId } = useBaseMaps();
  const [statuses, setStatuses] = useState<Record<string, GuideStatus>>({});
  const inputs = statusInputs(scene);
  // The scene as it was when the inputs last changed; later renders with equal inputs keep it.
  const hashed = useMemo(() => scene, [inputs]); // eslint-disable-line react-hooks/exhaustive-deps -- kept while the inputs are equal

  useEffect(() => {
    if (!hashed) return setStatuses({});
    let current = true;
    // Without hashing (a page outside a secure context) no status is known.
    guideStatuses(hashed, byId).then(
      (next) => current && setStatuses(next),
      () => current && setStatuses({}),
    );
    return () => {
      current = false;
    };
    // byId changes with the lists, which are listed themselves.
  }, [hashed, basemaps, guideBasemaps]); // eslint-disable-line react-hooks/exhaustive-deps -- byId is new on every status change too
  return statuses;
}
