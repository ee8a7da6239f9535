// The views of the main page, by name. Each view registers here with one line; a view that is not listed yet
// shows the frame's own empty state, never a broken page.

import type { ComponentType } from 'react';
import type { View } from '../providers/NavigationProvider';
import { MappingEditorView } from '../editor/page/MappingEditorView';
import { CompanionAppView } from './app/CompanionAppView';
import { DiagnosticsView } from './diagnostics/DiagnosticsView';
import { HomeView } from './home/HomeView';
import { InboxView } from './inbox/InboxView';
import { LibraryView } from './library/LibraryView';
import { UsbView } from './usb/UsbView';

export const registeredViews: Partial<Record<View, ComponentType>> = {
  home: HomeView,
  library: LibraryView,
  inbox: InboxView,
  usb: UsbView,
  diagnostics: DiagnosticsView,
  editor: MappingEditorView,
  app: CompanionAppView,
};
