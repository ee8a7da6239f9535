// What the page has learnt about each phone by its checks, in memory only and keyed by the phone key.

import { createContext, useCallback, useMemo, useState, type ReactNode } from 'react';
import { phoneKey, type AoaResult, type Phone, type Verification } from './deviceStatus';
import { useProvided } from './useProvided';

interface VerificationValue {
  get: (phone: Phone) => Verification | undefined;
  setAoa: (phone: Phone, result: AoaResult) => void;
  setHid: (phone: Phone, ok: boolean) => void;
  clear: (phone: Phone) => void;
}

// A result other than "supported" makes an earlier input test meaningless.
export const withAoa = (old: Verification | undefined, result: AoaResult): Verification => ({
  aoa: result,
  hidOk: result.status === 'supported' ? (old?.hidOk ?? null) : null,
});
export const withHid = (old: Verification | undefined, ok: boolean): Verification => ({
  aoa: old?.aoa ?? null,
  hidOk: ok,
});

const VerificationContext = createContext<VerificationValue | null>(null);

export function VerificationProvider({ children }: { children: ReactNode }) {
  const [entries, setEntries] = useState<ReadonlyMap<string, Verification>>(new Map());
  const update = useCallback((phone: Phone, change: (old: Verification | undefined) => Verification | undefined) => {
    setEntries((old) => {
      const next = new Map(old);
      const entry = change(old.get(phoneKey(phone)));
      if (entry) next.set(phoneKey(phone), entry);
      else next.delete(phoneKey(phone));
      return next;
    });
  }, []);
  const value = useMemo<VerificationValue>(
    () => ({
      get: (phone) => entries.get(phoneKey(phone)),
      setAoa: (phone, result) => update(phone, (old) => withAoa(old, result)),
      setHid: (phone, ok) => update(phone, (old) => withHid(old, ok)),
      clear: (phone) => update(phone, () => undefined),
    }),
    [entries, update],
  );
  return <VerificationContext.Provider value={value}>{children}</VerificationContext.Provider>;
}

export function useVerification(): VerificationValue {
  return useProvided(VerificationContext, 'useVerification must be used within a VerificationProvider');
}
