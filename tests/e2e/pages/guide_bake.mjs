// What the guide bake test runs inside the page: the editor's guide bake with the page's own canvas, WebP encoder
// and style, and the mapping creators for the scene it draws, bundled from desktop/ui/src (window.tovixGuide).

export { bakeGuide } from '../../../desktop/ui/src/editor/baseMaps/bakeGuide.ts';
export { pageBakeDeps } from '../../../desktop/ui/src/editor/baseMaps/pageBake.ts';
export { createMapping } from '../../../desktop/ui/src/profileModel/create.ts';
export { normalizeMapping } from '../../../desktop/ui/src/profileModel/normalize.ts';
export { plainShortcut } from '../../../desktop/ui/src/profileModel/shortcut.ts';
