// The cloud profile that the run tests and the key-to-phone bench start: a tap on A (held tapMs), a tap on S that
// follows the key, and an aiming area on the grave key, on the pad and keyboard channels.
export function runProfile({ id, name, tapMs }) {
  const config = {
    schemaVersion: '1.0',
    profileId: id,
    name,
    channels: ['pad', 'keyboard'],
    globalSettings: { cursorMode: 'off', screenOrientation: 'portrait' },
    scenes: [
      {
        id: 'scene-1',
        name: 'Main',
        mappings: [
          {
            id: 'tap-a',
            mappingType: 'Tap',
            position: { x: 50, y: 80 },
            shortcuts: [{ keyName: 'KEYCODE_A' }],
            shortcut: { keyName: 'KEYCODE_A' },
            mode: 'SingleOnDown',
            duration: tapMs,
          },
          {
            id: 'tap-s',
            mappingType: 'Tap',
            position: { x: 20, y: 20 },
            shortcuts: [{ keyName: 'KEYCODE_S' }],
            shortcut: { keyName: 'KEYCODE_S' },
            mode: 'Sync',
          },
          {
            id: 'aim',
            mappingType: 'Aiming',
            position: { x: 60, y: 40 },
            radius: 75,
            sensitivity: { x: 1, y: 1 },
            shortcuts: [{ keyName: 'KEYCODE_GRAVE' }],
            shortcut: { keyName: 'KEYCODE_GRAVE' },
          },
        ],
      },
    ],
  };
  return {
    id,
    name,
    appName: '',
    packageName: '',
    channels: config.channels,
    status: 'active',
    currentVersion: 1,
    currentVersionId: 'ver-1',
    configSchemaVersion: '1.0',
    minClientVersion: null,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    configData: config,
  };
}
