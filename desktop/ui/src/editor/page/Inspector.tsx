// The inspector at the editor's right: the global settings, the selected mapping, or the selected scene.

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Caption } from '../../components/Button';
import { fieldStyle } from '../../components/fieldStyle';
import type { Scene } from '../../profileModel/document';

export function Inspector({
  globalOpen,
  scene,
  sceneCount,
  children,
  onRename,
  onDeleteScene,
}: {
  globalOpen: boolean;
  scene: Scene | null;
  sceneCount: number;
  /** The global panel or the mapping panel when one of them is shown. */
  children: ReactNode;
  onRename: (name: string) => void;
  onDeleteScene: () => void;
}) {
  const { t } = useTranslation('editor');
  return (
    <aside
      data-testid="inspector"
      style={{
        width: 300,
        flex: 'none',
        borderLeft: '1px solid var(--line)',
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--surface-1)',
        minHeight: 0,
      }}
    >
      <div
        style={{
          height: 36,
          flex: 'none',
          display: 'flex',
          alignItems: 'center',
          padding: '0 12px',
          borderBottom: '1px solid var(--line)',
        }}
      >
        <Caption>{globalOpen ? t('global.title') : t('inspector')}</Caption>
      </div>
      <div style={{ flex: 1, overflow: 'auto', padding: 12 }}>
        {children ??
          (scene ? (
            <div data-testid="scene-inspector">
              <label
                style={{ display: 'block', fontSize: 12, color: 'var(--ink-1)', marginBottom: 4 }}
                htmlFor="editor-scene-name"
              >
                {t('sceneName')}
              </label>
              <input
                id="editor-scene-name"
                data-testid="scene-name"
                value={scene.name}
                onChange={(e) => onRename(e.target.value)}
                style={{ ...fieldStyle, width: '100%', boxSizing: 'border-box' }}
              />
              <p style={{ fontSize: 12, color: 'var(--ink-2)', lineHeight: 1.5 }}>{t('sceneInspectorHint')}</p>
              {sceneCount > 1 && (
                <Button variant="danger" data-testid="scene-inspector-delete" onClick={onDeleteScene}>
                  {t('deleteScene')}
                </Button>
              )}
            </div>
          ) : (
            <p style={{ fontSize: 12, color: 'var(--ink-2)' }}>{t('inspectorEmpty')}</p>
          ))}
      </div>
    </aside>
  );
}
