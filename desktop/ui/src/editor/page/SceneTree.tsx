// The scene tree at the editor's left: every scene with its warning mark and mapping count, its mappings under
// it while expanded, and the add, duplicate and delete buttons.

import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Caption } from '../../components/Button';
import { Icon } from '../../components/Icon';
import { sceneHasConflict } from '../../profileModel/conflicts';
import type { Mapping, Scene } from '../../profileModel/document';
import { validateMapping } from '../../profileModel/validate';
import { glyphText } from '../../phoneScreen/glyphFace';
import { lookOf } from '../../phoneScreen/mappingTypes';

export interface SceneTreeProps {
  scenes: readonly Scene[];
  selectedSceneId: string | null;
  selectedMappingId: string | null;
  onSelectScene: (sceneId: string) => void;
  onSelectMapping: (sceneId: string, mappingId: string) => void;
  onHover: (mappingId: string | null) => void;
  onAdd: () => void;
  onDuplicate: (sceneId: string) => void;
  onDelete: (sceneId: string) => void;
}

const iconButton = { width: 22, height: 22, fontSize: 12 } as const;

// A scene row's own button: its click never reaches the row, which would select the scene.
function RowButton({
  testId,
  label,
  onClick,
  children,
}: {
  testId: string;
  label: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="tovix-icon-button"
      data-testid={testId}
      title={label}
      aria-label={label}
      style={iconButton}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

function MappingRow({
  mapping,
  selected,
  onClick,
  onHover,
}: {
  mapping: Mapping;
  selected: boolean;
  onClick: () => void;
  onHover: (id: string | null) => void;
}) {
  const { t, i18n } = useTranslation('editor');
  const look = lookOf(mapping.mappingType);
  const typeName = (type: string) => t(`types.${type}`, { defaultValue: type });
  const invalid = validateMapping(mapping) !== null;
  return (
    <div
      role="treeitem"
      aria-selected={selected}
      data-testid="tree-mapping"
      data-mapping-id={mapping.id}
      onClick={onClick}
      onPointerEnter={() => onHover(mapping.id)}
      onPointerLeave={() => onHover(null)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '3px 8px 3px 28px',
        cursor: 'pointer',
        fontSize: 12,
        background: selected ? 'var(--accent-tint)' : undefined,
      }}
    >
      <span data-type-icon style={{ color: look.colour, width: 14, display: 'inline-flex', justifyContent: 'center' }}>
        <Icon name={look.iconName} size={12} />
      </span>
      <span style={{ fontFamily: 'var(--mono)', color: 'var(--ink-0)', whiteSpace: 'nowrap' }}>
        {glyphText(mapping, { fallback: t('mapping.unbound'), typeName, i18n }).replace('\n', ' ')}
      </span>
      <span
        style={{
          color: 'var(--ink-3)',
          flex: 1,
          minWidth: 0,
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
        }}
      >
        {mapping.description || typeName(mapping.mappingType)}
      </span>
      {invalid && <span style={{ color: 'var(--warn)' }}>○</span>}
    </div>
  );
}

export function SceneTree(props: SceneTreeProps) {
  const { scenes, selectedSceneId, selectedMappingId } = props;
  const { t } = useTranslation('editor');
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) =>
    setCollapsed((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  return (
    <aside
      data-testid="scene-tree"
      role="tree"
      style={{
        width: 240,
        flex: 'none',
        borderRight: '1px solid var(--line)',
        overflow: 'auto',
        background: 'var(--surface-1)',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '10px 10px 6px' }}>
        <Caption>{t('scenes')}</Caption>
        <button
          type="button"
          className="tovix-icon-button"
          data-testid="scene-add"
          title={t('addScene')}
          aria-label={t('addScene')}
          style={iconButton}
          onClick={props.onAdd}
        >
          ＋
        </button>
      </div>
      {scenes.map((scene) => {
        const open = !collapsed.has(scene.id);
        const selected = scene.id === selectedSceneId;
        const conflict = sceneHasConflict(scene);
        const invalid = !conflict && scene.mappings.some((m) => validateMapping(m) !== null);
        return (
          <div key={scene.id} data-testid="tree-scene" data-scene-id={scene.id}>
            <div
              role="treeitem"
              aria-selected={selected && selectedMappingId === null}
              aria-expanded={open}
              onClick={() => props.onSelectScene(scene.id)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 4,
                padding: '4px 8px',
                cursor: 'pointer',
                fontSize: 13,
                background: selected && selectedMappingId === null ? 'var(--accent-tint)' : undefined,
              }}
            >
              <button
                type="button"
                className="tovix-icon-button"
                title={t('toggleScene')}
                aria-label={t('toggleScene')}
                style={{ ...iconButton, transform: open ? 'rotate(90deg)' : undefined, transition: 'transform 120ms' }}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(scene.id);
                }}
              >
                ▶
              </button>
              <span
                data-testid="tree-scene-name"
                style={{
                  flex: 1,
                  minWidth: 0,
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  whiteSpace: 'nowrap',
                  color: selected ? 'var(--accent)' : 'var(--ink-0)',
                  fontWeight: selected ? 600 : undefined,
                }}
              >
                {scene.name}
              </span>
              {(conflict || invalid) && (
                <span
                  data-testid="tree-scene-warning"
                  title={conflict ? t('mapping.section.conflicts') : t('mapping.invalidBadge')}
                  style={{ color: conflict ? 'var(--err)' : 'var(--warn)' }}
                >
                  ⚠
                </span>
              )}
              <span style={{ color: 'var(--ink-3)', fontFamily: 'var(--mono)', fontSize: 11 }}>
                {scene.mappings.length}
              </span>
              <RowButton
                testId="scene-duplicate"
                label={t('duplicateScene')}
                onClick={() => props.onDuplicate(scene.id)}
              >
                <Icon name="duplicate" />
              </RowButton>
              {scenes.length > 1 && (
                <RowButton testId="scene-delete" label={t('deleteScene')} onClick={() => props.onDelete(scene.id)}>
                  ✕
                </RowButton>
              )}
            </div>
            {open &&
              (scene.mappings.length === 0 ? (
                <div style={{ padding: '3px 8px 6px 28px', fontSize: 12, color: 'var(--ink-3)' }}>
                  {t('tree.empty')}
                </div>
              ) : (
                scene.mappings.map((mapping) => (
                  <MappingRow
                    key={mapping.id}
                    mapping={mapping}
                    selected={mapping.id === selectedMappingId}
                    onClick={() => props.onSelectMapping(scene.id, mapping.id)}
                    onHover={props.onHover}
                  />
                ))
              ))}
          </div>
        );
      })}
    </aside>
  );
}
