// The key reader as the editor page uses it.

export { KeyReader, type KeyReaderProps, type KeyReaderRequest, type KeyReaderResult } from './KeyReader';
export {
  applyBinding,
  initialShortcutFor,
  macroCommandSlot,
  parseMacroCommandSlot,
  type BindingSlot,
  type DpadDirection,
  type MacroCommandSlot,
} from './bindingSlots';
export {
  captureReducer,
  simultaneityWindowMs,
  startCapture,
  type CaptureAction,
  type CaptureState,
} from './keyCapture';
export { canConfirm, createFromReader, macroPresets, pickerTypes, type MacroPresetId } from './readerRules';
