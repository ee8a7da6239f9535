// The content hash of a guide picture: what the drawing depends on, written as JSON in a fixed member order and
// hashed, so the editor can tell whether a guide still shows the scene's current layout. Language-independent: key
// labels and type names are the raw ones.

import { finiteOr, isMappingType, readPoint, type Mapping, type Scene } from '../../profileModel/document';
import { glyphText, ringStyle } from '../../phoneScreen/glyphFace';

export interface HashedBaseMap {
  id: string;
  width?: number | null;
  height?: number | null;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function mappingInputs(mapping: Mapping) {
  const position = readPoint(mapping.position);
  const record = mapping as Record<string, unknown>;
  const radiusChange = isMappingType(mapping, 'Dpad') && mapping.enableRadiusChange === true;
  return {
    type: mapping.mappingType,
    x: round3(position.x),
    y: round3(position.y),
    desc: typeof mapping.description === 'string' ? mapping.description : '',
    border: ringStyle(mapping),
    glyph: glyphText(mapping, { fallback: '?' }),
    radius: numberOrNull(record.radius),
    angle: numberOrNull(record.angle),
    radiusOffset: radiusChange ? finiteOr(record.radiusOffsetValue, 0) : null,
  };
}

export function drawingInputs(scene: Scene, baseMap: HashedBaseMap): string {
  const mappings = Array.isArray(scene.mappings) ? scene.mappings : [];
  return JSON.stringify({
    base: baseMap.id,
    bw: baseMap.width ?? null,
    bh: baseMap.height ?? null,
    mappings: mappings.map(mappingInputs),
  });
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export const contentHash = (scene: Scene, baseMap: HashedBaseMap) => sha256Hex(drawingInputs(scene, baseMap));
