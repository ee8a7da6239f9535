// Every window loads the same page; the window's label decides what it renders.

import type { ReactElement } from 'react';
import { MainPage } from './MainPage';
import { MappingPage } from './MappingPage';
import { ProbePage } from './ProbePage';

export type PageKind = 'main' | 'mapping' | 'native-probe';

export const pageKind = (label: string): PageKind =>
  label === 'mapping' ? 'mapping' : label === 'native-probe' ? 'native-probe' : 'main';

export function pageForLabel(label: string): ReactElement {
  switch (pageKind(label)) {
    case 'mapping':
      return <MappingPage />;
    case 'native-probe':
      return <ProbePage />;
    default:
      return <MainPage />;
  }
}
