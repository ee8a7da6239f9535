// The key reader's choice of what to create: one of the mapping types, or a macro preset (which makes a Macro).

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../../components/Icon';
import type { EditableMappingType } from '../../profileModel/document';
import { lookOf } from '../../phoneScreen/mappingTypes';
import { macroPresets, pickerTypes, type MacroPresetId, type ReaderChoice } from './readerRules';

interface TypePickerProps {
  choice: ReaderChoice;
  onType: (type: EditableMappingType) => void;
  onPreset: (preset: MacroPresetId) => void;
}

function TileGroup({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <p style={{ fontSize: 11, color: 'var(--ink-2)', margin: '0 0 6px' }}>{label}</p>
      <div role="group" aria-label={label} style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
        {children}
      </div>
    </div>
  );
}

interface TileProps {
  active: boolean;
  colour: string;
  title?: string;
  data: Record<string, string>;
  onClick: () => void;
  children: ReactNode;
}

const Tile = ({ active, colour, title, data, onClick, children }: TileProps) => (
  <button
    type="button"
    aria-pressed={active}
    title={title}
    onClick={onClick}
    {...data}
    style={{
      display: 'inline-flex',
      alignItems: 'center',
      gap: 6,
      padding: '5px 10px',
      font: 'inherit',
      fontSize: 12,
      borderRadius: 'var(--radius-control)',
      border: `1px solid ${active ? colour : 'var(--line)'}`,
      background: active ? `color-mix(in srgb, ${colour}, transparent 82%)` : 'var(--surface-2)',
      color: 'var(--ink-0)',
      cursor: 'pointer',
    }}
  >
    {children}
  </button>
);

export function TypePicker({ choice, onType, onPreset }: TypePickerProps) {
  const { t } = useTranslation('editor');
  const macroColour = lookOf('Macro').colour;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <TileGroup label={t('reader.type')}>
        {pickerTypes.map((type) => {
          const look = lookOf(type);
          return (
            <Tile
              key={type}
              active={choice.preset === null && choice.type === type}
              colour={look.colour}
              data={{ 'data-reader-type': type }}
              onClick={() => onType(type)}
            >
              <span data-type-icon style={{ color: look.colour, display: 'inline-flex' }}>
                <Icon name={look.iconName} size={14} />
              </span>
              {t(`types.${type}`)}
            </Tile>
          );
        })}
      </TileGroup>
      <TileGroup label={t('reader.macroTemplates.title')}>
        {macroPresets.map((preset) => (
          <Tile
            key={preset}
            active={choice.preset === preset}
            colour={macroColour}
            title={t(`reader.macroTemplates.hints.${preset}`)}
            data={{ 'data-reader-preset': preset }}
            onClick={() => onPreset(preset)}
          >
            {t(`reader.macroTemplates.items.${preset}`)}
          </Tile>
        ))}
      </TileGroup>
    </div>
  );
}
