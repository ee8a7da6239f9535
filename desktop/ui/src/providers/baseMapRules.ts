// The rules of the base-map lists that need no page: what counts as a guide image, how the two loaded lists and
// later arrivals are kept, how the inbox groups maps by resolution, and what the drop zone refuses before a call.

export interface BaseMap {
  id: string;
  source?: string | null;
  originalFilename?: string | null;
  contentType?: string | null;
  sizeBytes?: number | null;
  width?: number | null;
  height?: number | null;
  createdAt?: string | null;
  [member: string]: unknown;
}

export interface BaseMapLists {
  basemaps: BaseMap[];
  guideBasemaps: BaseMap[];
}

export const isGuideImage = (map: BaseMap) =>
  map.source === 'guide_generated' || (map.originalFilename ?? '').toLowerCase().startsWith('guide-');

function withoutRepeats(maps: readonly BaseMap[]): BaseMap[] {
  const seen = new Set<string>();
  return maps.filter((map) => !seen.has(map.id) && (seen.add(map.id), true));
}

// `all` is the list of every source, `guides` the list of the guide source.
export function splitLoaded(all: readonly BaseMap[], guides: readonly BaseMap[]): BaseMapLists {
  return {
    basemaps: all.filter((map) => !isGuideImage(map)),
    guideBasemaps: withoutRepeats([...guides, ...all.filter(isGuideImage)]),
  };
}

// A record goes to the front of its list; one with the same id leaves that list first.
export function inserted(lists: BaseMapLists, map: BaseMap): BaseMapLists {
  const front = (list: BaseMap[]) => [map, ...list.filter((m) => m.id !== map.id)];
  return isGuideImage(map)
    ? { ...lists, guideBasemaps: front(lists.guideBasemaps) }
    : { ...lists, basemaps: front(lists.basemaps) };
}

export const removed = (lists: BaseMapLists, id: string): BaseMapLists => ({
  basemaps: lists.basemaps.filter((m) => m.id !== id),
  guideBasemaps: lists.guideBasemaps.filter((m) => m.id !== id),
});

export interface ResolutionGroup {
  key: string;
  width: number | null | undefined;
  height: number | null | undefined;
  items: BaseMap[];
  newest: number;
}

const createdTime = (map: BaseMap) => {
  const time = Date.parse(map.createdAt ?? '');
  return Number.isNaN(time) ? 0 : time;
};

// Groups by width × height, each group newest first, the groups ordered by their newest map.
export function resolutionGroups(maps: readonly BaseMap[]): ResolutionGroup[] {
  const groups = new Map<string, ResolutionGroup>();
  for (const map of maps) {
    const key = `${map.width}×${map.height}`;
    const group = groups.get(key) ?? { key, width: map.width, height: map.height, items: [], newest: 0 };
    group.items.push(map);
    groups.set(key, group);
  }
  const list = [...groups.values()];
  for (const group of list) {
    group.items.sort((a, b) => createdTime(b) - createdTime(a));
    group.newest = createdTime(group.items[0]);
  }
  return list.sort((a, b) => b.newest - a.newest);
}

export const uploadExtensions = ['png', 'jpg', 'jpeg', 'webp'] as const;
export const uploadMaxBytes = 8 * 1024 * 1024;

// The code a file is refused with before any call, or null when it may be uploaded.
export function uploadRefusal(name: string, size: number): 'basemap_unsupported_type' | 'basemap_too_large' | null {
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? null : name.slice(dot + 1).toLowerCase();
  if (extension === null || !(uploadExtensions as readonly string[]).includes(extension))
    return 'basemap_unsupported_type';
  if (size > uploadMaxBytes) return 'basemap_too_large';
  return null;
}

// Dropped files that may be pictures: an image type, or none at all.
export const mayBePicture = (type: string) => type === '' || type.startsWith('image/');
