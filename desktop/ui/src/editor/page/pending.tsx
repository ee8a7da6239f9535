// Empty slots for the editor's pieces that are built beside it (key reader, global settings, pairing dialog,
// base maps and guides). Each keeps the props its piece will take, so the page is wired once; the page imports
// them from here and nowhere else.

import type { ConfigDocument, EditableMappingType, Mapping, Point, Scene, Shortcut } from '../../mapping/document';
import type { MacroTemplate } from '../../mapping/create';
import { displayBaseMapId } from '../../editorLink/runControl';
import type { BindSlot } from './editorState';

const Slot = ({ name }: { name: string }) => <div data-slot={name} style={{ display: 'none' }} />;

export type KeyReaderRequest = { mode: 'new'; point: Point } | { mode: 'bind'; slot: BindSlot; initial: Shortcut };
export interface KeyReaderResult {
  shortcut: Shortcut;
  type: EditableMappingType;
  preset: MacroTemplate | null;
}
export function KeyReader(_: { request: KeyReaderRequest; onCancel: () => void; onConfirm: (result: KeyReaderResult) => void }) {
  return <Slot name="key-reader" />;
}
export const initialShortcutFor = (_mapping: Mapping, _slot: BindSlot): Shortcut => ({ keyName: '', modifier: '', isSimultaneous: false, triggerType: 'Sync' });
export const applyBinding = (mapping: Mapping, _slot: BindSlot, _shortcut: Shortcut): Mapping => mapping;

export interface CalStatus {
  state: 'none' | 'selected' | 'suggested';
  deviceName: string | null;
}
export const useCalStatus = (_profileId: string | null, _refresh: number): CalStatus => ({ state: 'none', deviceName: null });
export function GlobalSettingsPanel(_: {
  name: string;
  channels: string[];
  settings: unknown;
  profileId: string;
  calStatus: CalStatus;
  calRefresh: number;
  onRename: (name: string) => void;
  onToggleChannel: (channel: string) => void;
  onSettings: (settings: unknown) => void;
  onOpenPairing: (calibrate: boolean) => void;
}) {
  return <Slot name="global-settings" />;
}

export function PairingDialog(_: { open: boolean; onClose: () => void; profileId?: string | null; focusStep?: 3 | null; onCalibrated?: () => void }) {
  return <Slot name="pairing-dialog" />;
}

export const displayedBaseMapId = (scene: Scene | null, choices: Record<string, string>): string | null =>
  displayBaseMapId(scene, scene ? choices[scene.id] : null);
export function BaseMapSelector(_: { scene: Scene | null; displayedId: string | null; onDisplay: (id: string) => void; onManage: () => void }) {
  return <Slot name="base-map-selector" />;
}
export function BaseMapManager(_: {
  open: boolean;
  onClose: () => void;
  config: ConfigDocument;
  sceneId: string;
  onConfig: (config: ConfigDocument) => void;
  displayedId: string | null;
  onDisplay: (id: string) => void;
  comparison: boolean;
}) {
  return <Slot name="base-map-manager" />;
}
export function GuideToolbar(_: { config: ConfigDocument; sceneId: string; onViewGuide: () => void; onGenerate: () => void }) {
  return <Slot name="guide-toolbar" />;
}
export function GuideGenerator(_: {
  open: boolean;
  onClose: () => void;
  config: ConfigDocument;
  sceneId: string;
  getConfig: () => ConfigDocument;
  onConfig: (config: ConfigDocument) => void;
}) {
  return <Slot name="guide-generator" />;
}
