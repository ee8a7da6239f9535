// The document the editor starts from for a profile read from the cloud, and the repair of a document that an
// older editor or a hand-made template wrote: lists where lists belong, every mapping normalised.

import { isRecord, newId, type ConfigDocument, type Mapping, type Scene } from './document';
import { normalizeMapping } from './normalize';

/** The members of a profile detail that the starting document takes. */
export interface ProfileDetail {
  id: string;
  name: string;
  channels?: string[];
  configSchemaVersion?: string | null;
  configData?: unknown;
}

/** A mapping the editor could not read, by its scene's name and its place (from 1) in the scene's list. */
export interface UnreadableMapping {
  scene: string;
  index: number;
}

// A mapping is read only when it says what it is; anything else is left out of the editor's document.
const isReadableMapping = (m: unknown): m is Record<string, unknown> =>
  isRecord(m) && typeof m.mappingType === 'string';

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);

function normalizeScene(value: Record<string, unknown>): Scene {
  const baseMapIds = texts(value.baseMapIds);
  const given = value.defaultBaseMapId;
  return {
    ...value,
    id: typeof value.id === 'string' && value.id !== '' ? value.id : newId(),
    name: typeof value.name === 'string' ? value.name : '',
    baseMapIds,
    defaultBaseMapId: typeof given === 'string' && baseMapIds.includes(given) ? given : null,
    mappings: (Array.isArray(value.mappings) ? value.mappings : [])
      .filter(isReadableMapping)
      .map((m) => normalizeMapping(m as unknown as Mapping)),
  };
}

/** A document read from storage, with its scenes and mappings repaired; unknown members are kept. */
export function normalizeDocument(value: unknown, profile: ProfileDetail): ConfigDocument {
  const given = isRecord(value) ? value : {};
  const scenes = (Array.isArray(given.scenes) ? given.scenes : []).filter(isRecord).map(normalizeScene);
  return {
    ...given,
    schemaVersion: typeof given.schemaVersion === 'string' ? given.schemaVersion : profile.configSchemaVersion || '1.0',
    profileId: typeof given.profileId === 'string' && given.profileId !== '' ? given.profileId : profile.id,
    name: typeof given.name === 'string' ? given.name : profile.name,
    channels: Array.isArray(given.channels) ? texts(given.channels) : [...(profile.channels ?? [])],
    scenes,
  } as ConfigDocument;
}

/** The mappings of a stored document that `normalizeDocument` leaves out, so the editor can say so. */
export function unreadableMappings(value: unknown): UnreadableMapping[] {
  const scenes = isRecord(value) && Array.isArray(value.scenes) ? value.scenes.filter(isRecord) : [];
  return scenes.flatMap((scene, sceneIndex) => {
    const name = typeof scene.name === 'string' && scene.name !== '' ? scene.name : String(sceneIndex + 1);
    const mappings = Array.isArray(scene.mappings) ? scene.mappings : [];
    return mappings.flatMap((m, index) => (isReadableMapping(m) ? [] : [{ scene: name, index: index + 1 }]));
  });
}

/** The profile's configuration, or a new empty one when it has none yet. */
export function startingDocument(profile: ProfileDetail): ConfigDocument {
  if (isRecord(profile.configData)) return normalizeDocument(profile.configData, profile);
  return {
    schemaVersion: profile.configSchemaVersion || '1.0',
    profileId: profile.id,
    name: profile.name,
    channels: [...(profile.channels ?? [])],
    scenes: [],
  };
}
