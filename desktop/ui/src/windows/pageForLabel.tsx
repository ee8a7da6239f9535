// Every window loads the same page; the window's label decides what it renders. The main page comes with the first
// script; the mapping window's and the probe window's pages are chunks of their own (boot/chunks.ts).

import type { ReactElement } from 'react';
import { lazyChunk } from '../boot/chunks';
import { MainPage } from './MainPage';

const MappingPage = lazyChunk('MappingPage', () => import('./MappingPage').then((m) => m.MappingPage));
const ProbePage = lazyChunk('ProbePage', () => import('./ProbePage').then((m) => m.ProbePage));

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
