// Which stored calibration the profile uses: a selector of the stored ones with the profile's offline rotation and
// a remove button, or, with nothing stored, the way to calibrate. Store failures never show: a failed choice
// reads the store again, a failed removal is ignored.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { Button } from '../../components/Button';
import { fieldStyle } from '../../components/fieldStyle';
import { calibrationName, readSelection, shownCalibration } from './calStatus';
import type { CalibrationStoreState } from './useCalStatus';
import { Options } from '../../components/Options';

interface CalibrationChoiceProps {
  profileId: string | null | undefined;
  store: CalibrationStoreState;
  onCalibrate: () => void;
  /** The store changed through this choice. */
  onChanged: () => void;
}

export function CalibrationChoice({ profileId, store, onCalibrate, onChanged }: CalibrationChoiceProps) {
  const { t } = useTranslation('editor');
  const [choosing, setChoosing] = useState<string | null>(null);
  const keys = Object.keys(store.records);

  if (keys.length === 0)
    return (
      <button
        type="button"
        data-testid="cal-select-empty"
        onClick={onCalibrate}
        style={{
          padding: '8px 10px',
          font: 'inherit',
          fontSize: 11.5,
          lineHeight: 1.45,
          textAlign: 'left',
          color: 'var(--ink-1)',
          background: 'var(--surface-2)',
          border: '1px dashed var(--line)',
          borderRadius: 'var(--radius-control)',
          cursor: 'pointer',
        }}
      >
        {t('global.cursor.calSelect.empty')}
      </button>
    );

  const shown = shownCalibration(store, choosing);
  const choose = (key: string) => {
    if (!profileId) return;
    setChoosing(key);
    api
      .profileCalibrationSelect(profileId, key)
      .then((selection) => store.setSelection(readSelection(selection)), store.reload)
      .finally(() => {
        setChoosing(null);
        onChanged();
      });
  };
  const remove = () => {
    if (shown === null) return;
    void api
      .calibrationDelete(shown)
      .catch(() => undefined)
      .then(() => {
        store.reload();
        onChanged();
      });
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style={{ display: 'flex', gap: 6 }}>
        <select
          data-testid="cal-select"
          aria-label={t('global.cursor.calSelect.label')}
          value={shown ?? ''}
          onChange={(event) => choose(event.target.value)}
          style={{ ...fieldStyle, flex: 1, minWidth: 0 }}
        >
          <option value="" disabled>
            {t('global.cursor.calSelect.placeholder')}
          </option>
          <Options values={keys} label={(key) => calibrationName(store.records, key)} />
        </select>
        <Button variant="danger" onClick={remove}>
          {t('global.cursor.calSelect.delete')}
        </Button>
      </div>
      {store.selection && (
        <span data-testid="cal-manual-rotation" style={{ fontSize: 11, color: 'var(--ink-2)' }}>
          {t('global.cursor.calSelect.manual', { rotation: store.selection.manualRotation ?? 0 })}
        </span>
      )}
    </div>
  );
}
