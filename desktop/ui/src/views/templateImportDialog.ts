// The profile library's template import dialog, opened on one template; the home view's template cards open it.

import type { ComponentType } from 'react';
import { TemplateImportDialog as LibraryTemplateDialog } from './library/TemplateLibrary';

export interface TemplateImportDialogProps {
  slug: string;
  onClose: () => void;
  // The new profile, already the active one.
  onImported: (profileId: string) => void;
}

export const TemplateImportDialog: ComponentType<TemplateImportDialogProps> | null = LibraryTemplateDialog;
