// The views of the main page, by name. Each view registers here with one line; a view that is not listed yet
// shows the frame's own empty state, never a broken page.

import type { ComponentType } from 'react';
import type { View } from '../providers/NavigationProvider';
import { HomeView } from './home/HomeView';
import { InboxView } from './inbox/InboxView';
import { LibraryView } from './library/LibraryView';

export const registeredViews: Partial<Record<View, ComponentType>> = {
  home: HomeView,
  library: LibraryView,
  inbox: InboxView,
};

