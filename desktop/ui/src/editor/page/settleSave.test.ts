// What the cloud's copy says of a save whose answer never came.
import { describe, expect, it } from 'vitest';
import type { ConfigDocument } from '../../profileModel/document';
import { sameDocument, settleOutcome } from './settleSave';

const sent: ConfigDocument = {
  schemaVersion: '1.0',
  profileId: 'p1',
  name: 'Tank',
  channels: ['pad'],
  scenes: [{ id: 's', name: 'Main', baseMapIds: [], defaultBaseMapId: null, mappings: [{ id: 'm', x: 2.5 } as never] }],
};
// As the program stores it: the version stamp added, null members left out, members in its own order.
const stored = {
  minClientVersion: '0.10.1101',
  schemaVersion: '1.0',
  name: 'Tank',
  profileId: 'p1',
  channels: ['pad'],
  scenes: [{ name: 'Main', id: 's', baseMapIds: [], mappings: [{ x: 2.5, id: 'm' }] }],
};
const unsettled = { baseVersion: 3, sent, started: sent };

describe('settling a save whose answer was lost', () => {
  it('reads the stored copy as the sent document whatever its member order, stamp and left-out nulls', () => {
    expect(sameDocument(stored, sent)).toBe(true);
    expect(sameDocument({ ...stored, name: 'Other' }, sent)).toBe(false);
    expect(sameDocument({ ...stored, scenes: [] }, sent)).toBe(false);
  });

  it.each([
    ['stored', 4, stored],
    ['notStored', 3, stored],
    ['changedElsewhere', 4, { ...stored, name: 'Theirs' }],
    ['changedElsewhere', 5, stored],
  ] as const)('%s when the cloud holds version %i', (outcome, version, configData) => {
    expect(
      settleOutcome(
        { id: 'p1', name: 'Tank', channels: ['pad'], currentVersion: version, configData: configData as never },
        unsettled,
      ),
    ).toBe(outcome);
  });
});
