// The base maps and guide images of the identity. Its views come later; until then it offers empty lists.

import { createContext, useContext, type ReactNode } from 'react';

export interface BaseMapsValue {
  baseMaps: readonly unknown[];
  loading: boolean;
}

const empty: BaseMapsValue = { baseMaps: [], loading: false };
const BaseMapsContext = createContext<BaseMapsValue>(empty);

export const BaseMapsProvider = ({ children }: { children: ReactNode }) => (
  <BaseMapsContext.Provider value={empty}>{children}</BaseMapsContext.Provider>
);

export const useBaseMaps = () => useContext(BaseMapsContext);
