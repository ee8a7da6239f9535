// A base map as the native side lists or answers an upload of it: a phone-sized PNG the user added from a file.

export const uploadedBaseMap = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  width: 1080,
  height: 2400,
  originalFilename: `${id}.png`,
  source: 'desktop_file',
  ...more,
});
