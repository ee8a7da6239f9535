// Scene base maps and guide images, as the editor page uses them.

export { baseMapLabel, displayedBaseMapId, isGuideBaseMap, type DisplayChoices } from './sceneBaseMap';
export { BaseMapSelector, type BaseMapSelectorProps } from './BaseMapSelector';
export { BaseMapManager, type BaseMapManagerProps } from './BaseMapManager';
export { GuideToolbar, type GuideToolbarProps } from './GuideToolbar';
export { GuideGenerator, type GuideGeneratorProps } from './GuideGenerator';
export { bakeGuide, BakeError, type BakeDeps, type BakedGuide, type GuideSurface } from './bakeGuide';
export { guideStatus, mainGuide, type GuideStatus } from './guideStatus';
export { useGuideStatuses } from './useGuideStatuses';
export { useDisplayedBaseMap } from './useDisplayedBaseMap';
