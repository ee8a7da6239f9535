// Reads a context that only its provider fills; read outside that provider, it is a programming error and throws.

import { useContext, type Context } from 'react';

export function useProvided<T>(context: Context<T | null>, missing: string): T {
  const value = useContext(context);
  if (!value) throw new Error(missing);
  return value;
}
