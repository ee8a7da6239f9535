// The phone's calibration and rotation as the mapping window follows them: the record of the profile's selection or
// of the connected phone goes to the router, and each rotation the companion link reports is applied against it.
// It also says what the header shows: the orientation, whether it came from the phone, whether the record is stale.

import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../api/commands';
import type { CursorLinkCalEvent, CursorLinkStatus, PhoneRotation } from '../api/companionLink';
import { onCursorLink, onCursorLinkCal } from '../api/events';
import type { ScreenOrientation } from '../calibration/geometry';
import { calibrationDeviceKey, isDeviceCalibration } from '../calibration/record';
import { useListener } from '../providers/useListener';
import { logFailure } from '../common/failures';
import type { InputRouter, RouterHandlers } from './inputRouter';

export interface PhoneCalibration {
  /** Whether the companion link is connected. */
  linked: boolean;
  /** The orientation the router last took, null before its first. */
  orientation: ScreenOrientation | null;
  fromPhone: boolean;
  stale: boolean;
  /** The router's orientation events, for the page to hand on. */
  handlers: Pick<RouterHandlers, 'onOrientationChange' | 'onManualRotationChange'>;
}

// A read that fails counts as nothing stored: the window goes on without that record.
const orNull = () => null;

export function usePhoneCalibration(router: InputRouter, profileId: string | null): PhoneCalibration {
  const [linked, setLinked] = useState(false);
  const [orientation, setOrientation] = useState<ScreenOrientation | null>(null);
  const [fromPhone, setFromPhone] = useState(false);
  const [stale, setStale] = useState(false);

  const applyingRotation = useRef(false);
  const profileIdRef = useRef<string | null>(null);
  const deviceKeyRef = useRef<string | null>(null);
  const lastRotation = useRef<PhoneRotation | null>(null);

  const handlers: PhoneCalibration['handlers'] = {
    onOrientationChange: (next) => {
      console.log('[TovixCal] mapping orientation change', next, { fromPhoneRotation: applyingRotation.current });
      setOrientation(next);
      if (!applyingRotation.current) setFromPhone(false);
    },
    onManualRotationChange: (rotation) => {
      const profile = profileIdRef.current;
      if (profile)
        void api
          .profileCalibrationSetManualRotation(profile, rotation)
          .catch(logFailure('[TovixCal] storing the manual rotation'));
    },
  };

  const applyRotation = useCallback(
    (rotation: PhoneRotation) => {
      lastRotation.current = rotation;
      applyingRotation.current = true;
      const outcome = router.applyRotation(rotation.surfaceRotation, rotation.wPx, rotation.hPx);
      applyingRotation.current = false;
      console.log('[TovixCal] mapping ROT event', rotation, outcome, profileIdRef.current, deviceKeyRef.current);
      if (outcome === 'applied') {
        setFromPhone(true);
        setStale(false);
      } else if (outcome === 'stale') setStale(true);
    },
    [router],
  );
  const resolveCalibration = useCallback(async () => {
    const reapply = () => lastRotation.current && applyRotation(lastRotation.current);
    const profile = profileIdRef.current;
    if (profile) {
      const selection = await api.profileCalibrationGet(profile).catch(orNull);
      const key = selection?.selectedDeviceKey;
      const record = key ? await api.calibrationGet(key).catch(orNull) : null;
      if (selection && isDeviceCalibration(record)) {
        router.setCalibration(record);
        router.setManualRotations(selection.allowedManualRotations, selection.manualRotation);
        reapply();
        console.log('[TovixCal] mapping calibration resolve', { source: 'profile', deviceKey: key });
        return;
      }
    }
    const key = deviceKeyRef.current;
    const record = key ? await api.calibrationGet(key).catch(orNull) : null;
    const usable = isDeviceCalibration(record) ? record : null;
    router.setCalibration(usable);
    router.setManualRotations(usable ? usable.requiredRotations : null);
    reapply();
    console.log('[TovixCal] mapping calibration resolve', {
      source: key ? 'connected-device' : 'none',
      found: usable !== null,
    });
  }, [router, applyRotation]);

  useEffect(() => {
    profileIdRef.current = profileId;
    void resolveCalibration();
  }, [profileId, resolveCalibration]);

  const onLinkStatus = useCallback(
    (status: CursorLinkStatus | null) => {
      const connected = status?.phase === 'connected';
      setLinked(connected);
      if (connected) return;
      deviceKeyRef.current = null;
      lastRotation.current = null;
      setFromPhone(false);
      setStale(false);
      void resolveCalibration();
    },
    [resolveCalibration],
  );
  useListener(onCursorLink, onLinkStatus);
  useListener(onCursorLinkCal, (event: CursorLinkCalEvent) => {
    if (event?.kind === 'device') {
      deviceKeyRef.current = calibrationDeviceKey(event.fingerprint);
      void resolveCalibration();
    } else if (event?.kind === 'rot') applyRotation(event);
  });
  // What the link knows already when the window opens; the three callbacks live as long as the router.
  useEffect(() => {
    let gone = false;
    void api.cursorLinkStatus().then((s) => !gone && onLinkStatus(s), logFailure('[TovixCal] reading the link status'));
    void (async () => {
      const fingerprint = await api.cursorLinkDevice().catch(orNull);
      if (gone) return;
      if (fingerprint) {
        deviceKeyRef.current = calibrationDeviceKey(fingerprint);
        void resolveCalibration();
      }
      const rotation = await api.cursorLinkRotation().catch(orNull);
      if (!gone && rotation) applyRotation(rotation);
    })();
    return () => {
      gone = true;
    };
  }, [onLinkStatus, resolveCalibration, applyRotation]);

  return { linked, orientation, fromPhone, stale, handlers };
}
