// The views of the main page, by name. Each view registers here with one line; a view that is not listed yet
// shows the frame's own empty state, never a broken page. The home view is the first one shown and comes with the
// page's first script; every other view is a chunk of its own (boot/chunks.ts).

import type { ComponentType } from 'react';
import type { View } from '../providers/NavigationProvider';
import { lazyChunk } from '../boot/chunks';
import { HomeView } from './home/HomeView';

export const registeredViews: Partial<Record<View, ComponentType>> = {
  home: HomeView,
  library: lazyChunk('LibraryView', () => import('./library/LibraryView').then((m) => m.LibraryView)),
  inbox: lazyChunk('InboxView', () => import('./inbox/InboxView').then((m) => m.InboxView)),
  usb: lazyChunk('UsbView', () => import('./usb/UsbView').then((m) => m.UsbView)),
  diagnostics: lazyChunk('DiagnosticsView', () =>
    import('./diagnostics/DiagnosticsView').then((m) => m.DiagnosticsView),
  ),
  editor: lazyChunk('MappingEditorView', () =>
    import('../editor/page/MappingEditorView').then((m) => m.MappingEditorView),
  ),
  app: lazyChunk('CompanionAppView', () => import('./app/CompanionAppView').then((m) => m.CompanionAppView)),
};
