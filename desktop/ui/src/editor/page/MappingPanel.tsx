// The inspector for the selected mapping: its card, what keeps it from saving, its trigger and position, the
// panel of its type, its scene, and the key conflicts in that scene with their two ways out.

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { i18n as I18n } from 'i18next';
import { Button, Caption } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { fieldStyle } from '../../components/fieldStyle';
import { sceneConflicts } from '../../profileModel/conflicts';
import { editableMappingTypes, isMappingType, readPoint, type Mapping, type Scene } from '../../profileModel/document';
import { keyLabel } from '../../profileModel/keyNames';
import { mappingChannel } from '../../profileModel/mappingChannel';
import { moveMapping } from '../../profileModel/move';
import { validateMapping, type ValidationIssue } from '../../profileModel/validate';
import { glyphText } from '../../phoneScreen/glyphFace';
import { lookOf } from '../../phoneScreen/mappingTypes';
import type { PickTarget } from '../canvas/pointPick';
import type { BindingSlot } from '../keyReader';
import { BindButton, PointInputs, Row } from './fields';
import { MacroPanel } from './MacroPanel';
import type { PanelProps } from './panelProps';
import { AimingPanel, DpadPanel, FreeLookPanel, SimpleSwipePanel, TapPanel } from './TypePanels';
import { NamedOptions } from '../../components/Options';

export interface MappingPanelProps {
  mapping: Mapping;
  scene: Scene;
  scenes: readonly Scene[];
  channels: readonly string[];
  reader: { slot: BindingSlot; mappingId: string } | null;
  onChange: (mapping: Mapping) => void;
  onDelete: () => void;
  onBind: (slot: BindingSlot) => void;
  onPick: (target: PickTarget, fieldLabel: string) => void;
  onRemoveOthers: (ids: string[]) => void;
  onMoveToScene: (sceneId: string) => void;
}

/** The text of a validation failure, its parameters shown as the user knows them. */
export function reasonText(issue: ValidationIssue, i18n: I18n): string {
  const t = i18n.getFixedT(null, 'editor');
  const params: Record<string, string> = { ...issue.params };
  if (params.key !== undefined) params.key = keyLabel(params.key, i18n);
  if (params.mode !== undefined) params.mode = t(`mapping.tap.modes.${params.mode}`);
  if (params.dir !== undefined) params.dir = t(`mapping.dpad.${params.dir}`);
  return t(`mapping.invalid.${issue.reasonKey}`, params);
}

function TypePanel({ props }: { props: PanelProps<Mapping> }): ReactNode {
  const m = props.mapping;
  // Each panel is handed its own type; the casts only restate the check just made.
  if (isMappingType(m, 'Tap')) return <TapPanel {...(props as unknown as PanelProps<typeof m>)} />;
  if (isMappingType(m, 'Dpad')) return <DpadPanel {...(props as unknown as PanelProps<typeof m>)} />;
  if (isMappingType(m, 'Aiming')) return <AimingPanel {...(props as unknown as PanelProps<typeof m>)} />;
  if (isMappingType(m, 'FreeLook')) return <FreeLookPanel {...(props as unknown as PanelProps<typeof m>)} />;
  if (isMappingType(m, 'SimpleSwipe')) return <SimpleSwipePanel {...(props as unknown as PanelProps<typeof m>)} />;
  if (isMappingType(m, 'Macro')) return <MacroPanel {...(props as unknown as PanelProps<typeof m>)} />;
  return null;
}

export function MappingPanel(props: MappingPanelProps) {
  const { mapping, scene, scenes, channels, reader } = props;
  const { t, i18n } = useTranslation('editor');
  const look = lookOf(mapping.mappingType);
  const typeName = (type: string) => t(`types.${type}`, { defaultValue: type });
  const issue = validateMapping(mapping);
  const channel = mappingChannel(mapping);
  const conflicts = sceneConflicts(scene, mapping);
  // A mapping that shares more than one key with this one is still one mapping to remove.
  const others = [...new Set(conflicts.flatMap((c) => c.others.map((o) => o.id)))];
  const otherScenes = scenes.filter((s) => s.id !== scene.id);
  const panel: PanelProps<Mapping> = {
    mapping,
    change: props.onChange,
    bind: props.onBind,
    binding: (slot) => reader !== null && reader.mappingId === mapping.id && reader.slot === slot,
    slotError: (slot) => issue !== null && issue.slot !== null && issue.slot === slot,
    pick: props.onPick,
    sceneNames: scenes.map((s) => s.name),
  };
  const positionLabel = t('mapping.position');
  // The other types a document may name are kept and drawn (and move with the canvas), never edited here.
  const editable = (editableMappingTypes as readonly string[]).includes(mapping.mappingType);
  return (
    <div data-testid="mapping-panel">
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 10 }}>
        <Caption>{t('mapping.section.selected')}</Caption>
        <Button
          variant="danger"
          data-testid="mapping-delete"
          onClick={props.onDelete}
          style={{ height: 22, padding: '0 8px', fontSize: 11 }}
        >
          {t('mapping.delete')}
        </Button>
      </div>
      <div
        style={{
          border: `1px solid ${look.colour}`,
          borderRadius: 8,
          padding: 10,
          marginBottom: 12,
          background: 'var(--surface-1)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 8 }}>
          <span data-type-icon style={{ color: look.colour, display: 'inline-flex' }}>
            <Icon name={look.iconName} size={16} />
          </span>
          <span
            data-testid="mapping-card-text"
            style={{ fontFamily: 'var(--mono)', color: look.colour, fontWeight: 600, whiteSpace: 'pre' }}
          >
            {glyphText(mapping, { fallback: t('mapping.unbound'), typeName, i18n })}
          </span>
        </div>
        <input
          aria-label={t('mapping.descriptionPlaceholder')}
          placeholder={t('mapping.descriptionPlaceholder')}
          value={typeof mapping.description === 'string' ? mapping.description : ''}
          onChange={(e) => props.onChange({ ...mapping, description: e.target.value })}
          style={{ ...fieldStyle, height: 26, width: '100%', boxSizing: 'border-box', fontSize: 12 }}
        />
        <div data-testid="mapping-card-channel" style={{ fontSize: 11, color: 'var(--ink-2)', marginTop: 6 }}>
          {t(`channels.${channel}.name`, { ns: 'common' })} · {typeName(mapping.mappingType)}
          {!channels.includes(channel) && (
            <>
              {' · '}
              <span style={{ color: 'var(--warn)' }}>{t('mapping.channelOff')}</span>
            </>
          )}
        </div>
      </div>
      {issue && (
        <div
          data-testid="mapping-invalid"
          style={{
            border: '1px solid var(--err)',
            color: 'var(--err)',
            borderRadius: 6,
            padding: 8,
            fontSize: 12,
            marginBottom: 12,
          }}
        >
          <strong>{t('mapping.invalid.title')}</strong> — {reasonText(issue, i18n)}
        </div>
      )}
      {!editable && (
        <div data-testid="mapping-kept-only" style={{ color: 'var(--ink-2)', fontSize: 12, marginBottom: 10 }}>
          {t('mapping.keptOnly')}
        </div>
      )}
      {editable && !isMappingType(mapping, 'Dpad') && (
        <Row label={t('mapping.trigger')} tag="KEY">
          <BindButton
            testId="bind-primary"
            shortcut={(mapping as Record<string, unknown>).shortcut}
            error={panel.slotError('primary')}
            binding={panel.binding('primary')}
            onClick={() => props.onBind('primary')}
          />
        </Row>
      )}
      <PointInputs
        label={positionLabel}
        tag="POSITION"
        testId="mapping-position"
        point={readPoint(mapping.position)}
        onChange={(point) => props.onChange(moveMapping(mapping, point))}
        onPick={() => props.onPick({ kind: 'mappingPosition', mappingId: mapping.id }, positionLabel)}
      />
      <TypePanel props={panel} />
      <Row label={t('mapping.scene')} tag="SCENE">
        <span style={{ fontSize: 12, color: 'var(--ink-0)' }}>{scene.name}</span>
      </Row>
      <Caption style={{ display: 'block', margin: '12px 0 6px' }}>{t('mapping.section.conflicts')}</Caption>
      {conflicts.length === 0 ? (
        <div style={{ color: 'var(--ok)', fontSize: 12 }}>{t('mapping.noConflict')}</div>
      ) : (
        <div data-testid="mapping-conflicts">
          {conflicts.map((c) => (
            <div key={c.keyName} style={{ color: 'var(--err)', fontSize: 12, marginBottom: 6 }}>
              {t('mapping.conflictBody', { key: keyLabel(c.keyName, i18n), count: c.others.length })}
            </div>
          ))}
          <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
            <Button variant="danger" onClick={() => props.onRemoveOthers(others)}>
              {t('mapping.replace', { count: others.length })}
            </Button>
            {otherScenes.length > 0 && (
              <select
                aria-label={t('mapping.moveToScene')}
                value=""
                onChange={(e) => e.target.value && props.onMoveToScene(e.target.value)}
                style={{ ...fieldStyle, height: 26, fontSize: 12 }}
              >
                <option value="">{t('mapping.moveToScene')}</option>
                <NamedOptions items={otherScenes} />
              </select>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
