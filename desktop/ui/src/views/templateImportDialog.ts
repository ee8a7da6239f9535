// The profile library's template import dialog, opened on one template; the home view's template cards open it.
// Until the library plugs its dialog in here (one line), those cards open the template library instead.

import type { ComponentType } from 'react';

export interface TemplateImportDialogProps {
  slug: string;
  onClose: () => void;
  // The new profile, already the active one.
  onImported: (profileId: string) => void;
}

export const TemplateImportDialog: ComponentType<TemplateImportDialogProps> | null = null;
