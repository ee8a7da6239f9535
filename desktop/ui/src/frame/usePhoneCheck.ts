// The background check of newly connected phones: each phone that is not ready and not yet verified is asked once
// whether it speaks accessory mode and, when it does, whether a HID keyboard registers. The results go to the
// verification store, so the title bar, the home view and the USB view show them. The USB view verifies phones
// itself, so the check is paused while it is shown.

import { useEffect, useRef } from 'react';
import { checkAoaSupport, testHidKeyboard } from '../api/commands';
import { useDevice } from '../providers/DeviceProvider';
import { useVerification } from '../providers/VerificationProvider';
import {
  phoneKey,
  type AoaResult,
  type DeviceSnapshot,
  type Phone,
  type Verification,
} from '../providers/deviceStatus';

// A phone that cannot be reached at all still gets an entry, so it shows as pending instead of never checked.
export const unreachable: AoaResult = { status: 'cannot_open', version: null, reason: 'unreachable' };

export function phonesToCheck(
  snapshot: DeviceSnapshot,
  verification: (phone: Phone) => Verification | undefined,
  inFlight: ReadonlySet<string>,
): Phone[] {
  return (snapshot.phones ?? []).filter(
    (phone) => phone.state !== 'ready' && verification(phone) === undefined && !inFlight.has(phoneKey(phone)),
  );
}

export function usePhoneCheck(active: boolean): void {
  const { snapshot } = useDevice();
  const verification = useVerification();
  const inFlight = useRef(new Set<string>());
  const store = useRef(verification);
  store.current = verification;
  useEffect(() => {
    if (!active) return;
    for (const phone of phonesToCheck(snapshot, verification.get, inFlight.current)) {
      const key = phoneKey(phone);
      inFlight.current.add(key);
      void (async () => {
        try {
          let result: AoaResult;
          try {
            result = (await checkAoaSupport(phone.platformId)) as AoaResult;
          } catch {
            result = unreachable;
          }
          store.current.setAoa(phone, result);
          if (result?.status !== 'supported') return;
          let ok = false;
          try {
            ok = ((await testHidKeyboard(phone.platformId)) as { ok?: unknown } | null)?.ok === true;
          } catch {
            ok = false;
          }
          store.current.setHid(phone, ok);
        } finally {
          inFlight.current.delete(key);
        }
      })();
    }
  }, [active, snapshot, verification]);
}
