// The command wrappers take what the native side accepts: a calibration choice always names a device (the store
// refuses a missing key, so the type leaves no room for null), and goes out as the two flat members.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { callsOf, commands, resetBridge } from '../testing/fakeBridge';
import { profileCalibrationSelect } from './commands';

describe('profileCalibrationSelect', () => {
  it('sends the profile and the device key it is given', async () => {
    commands.set('profile_calibration_select', () => ({ selectedDeviceKey: 'dev-a' }));
    await profileCalibrationSelect('p1', 'dev-a');
    expect(callsOf('profile_calibration_select')).toEqual([{ profileId: 'p1', deviceKey: 'dev-a' }]);
    resetBridge();
  });

  it('does not take null for the device (checked by the type check of the build)', () => {
    // @ts-expect-error the native side refuses a selection without a device key
    const refused = () => profileCalibrationSelect('p1', null);
    expect(refused).toBeTypeOf('function');
  });
});
