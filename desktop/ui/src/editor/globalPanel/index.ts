// The global settings panel and the calibration status as the editor page uses them.

export { GlobalSettingsPanel, type GlobalSettingsPanelProps } from './GlobalSettingsPanel';
export { calStatusOf, type CalStatus } from './calStatus';
export { useCalStatus, useCalStatusRead } from './useCalStatus';
