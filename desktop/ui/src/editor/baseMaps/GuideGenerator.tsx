// The dialog that bakes guide images: a set-up of the scope (with more than one scene), a confirmation before
// existing guides are overwritten, and the running list of tasks with a retry for each failed one.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import type { ConfigDocument } from '../../profileModel/document';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import {
  canHaveGuide,
  generationTasks,
  generatorPlan,
  initialScope,
  type GenerationTask,
  type GeneratorScope,
} from './generatorPlan';
import { useGenerationRun } from './useGenerationRun';
import { useGuideBaker, type GuideBaker } from './useGuideBaker';

export interface GuideGeneratorProps {
  open: boolean;
  onClose: () => void;
  config: ConfigDocument;
  sceneId: string | null;
  /** The editor's current document, which a task (and a retry) adds its guide to. */
  getConfig: () => ConfigDocument;
  onConfig: (config: ConfigDocument) => void;
  /** Replaces the page's own canvas baking. */
  bake?: GuideBaker;
}

type Step = 'setup' | 'confirm' | 'running';

const statusText: Record<GenerationTask['status'], string> = {
  pending: 'guide.generate.itemPending',
  running: 'guide.generate.itemRunning',
  done: 'guide.generate.itemDone',
  error: 'guide.generate.itemError',
};

const finished = (task: GenerationTask) => task.status === 'done' || task.status === 'error';

export function GuideGenerator(props: GuideGeneratorProps) {
  const { open, onClose, config, sceneId, getConfig, onConfig } = props;
  const { t } = useTranslation('editor');
  const { byId } = useBaseMaps();
  const pageBake = useGuideBaker();
  const run = useGenerationRun({ getConfig, onConfig, bake: props.bake ?? pageBake, byId });
  const [step, setStep] = useState<Step>('setup');
  const [scope, setScope] = useState<GeneratorScope>('current');
  const oneScene = config.scenes.length <= 1;

  const proceed = (chosen: GeneratorScope, confirmed: boolean) => {
    const plan = generatorPlan(config, oneScene ? 'all' : chosen, sceneId);
    if (plan.targets.length === 0) return setStep('setup');
    if (plan.overwrites && !confirmed) return setStep('confirm');
    setStep('running');
    run.start(generationTasks(plan.targets, byId));
  };
  const latestProceed = useRef(proceed);
  latestProceed.current = proceed;

  // Every opening starts from the set-up; with one scene the set-up goes straight on.
  useEffect(() => {
    if (!open) return;
    run.reset();
    const first = initialScope(config, sceneId);
    setScope(first);
    setStep('setup');
    if (oneScene) latestProceed.current(first, false);
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps -- on each opening only, with what the dialog then shows

  if (!open) return null;
  const plan = generatorPlan(config, scope, sceneId);
  const currentUsable = canHaveGuide(config.scenes.find((s) => s.id === sceneId));
  const done = run.tasks.filter(finished).length;
  const allFinished = step === 'running' && done === run.tasks.length;
  const ok = run.tasks.filter((task) => task.status === 'done').length;
  const closable = step !== 'running' || allFinished;

  return (
    <Modal
      open
      title={t('guide.generate.title')}
      onClose={() => closable && onClose()}
      width={520}
      closeLabel={t('guide.generate.close')}
    >
      <div
        data-testid="guide-generator"
        data-step={step}
        style={{ display: 'flex', flexDirection: 'column', gap: 12, fontSize: 12 }}
      >
        {step === 'setup' && (
          <>
            <fieldset
              style={{ border: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 6 }}
            >
              <legend style={{ marginBottom: 6, color: 'var(--ink-1)', fontWeight: 600 }}>
                {t('guide.generate.scope')}
              </legend>
              <label style={{ display: 'flex', gap: 6, alignItems: 'center', opacity: currentUsable ? 1 : 0.5 }}>
                <input
                  type="radio"
                  name="guide-scope"
                  data-testid="scope-current"
                  checked={scope === 'current'}
                  disabled={!currentUsable}
                  onChange={() => setScope('current')}
                />
                {t('guide.generate.scopeCurrent')}
                {!currentUsable && (
                  <span style={{ color: 'var(--ink-3)' }}>— {t('guide.generate.scopeCurrentDisabled')}</span>
                )}
              </label>
              <label style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                <input
                  type="radio"
                  name="guide-scope"
                  data-testid="scope-all"
                  checked={scope === 'all'}
                  onChange={() => setScope('all')}
                />
                {t('guide.generate.scopeAll')}
              </label>
            </fieldset>
            {scope === 'all' && plan.skipped.length > 0 && (
              <ul style={{ margin: 0, paddingLeft: 18, color: 'var(--ink-2)' }}>
                {plan.skipped.map((skip) => (
                  <li key={skip.sceneId} data-testid="skipped-scene">
                    {t('guide.generate.skipped', {
                      name: skip.name,
                      reason: t(
                        skip.reason === 'noBase' ? 'guide.generate.skipReasonNoBase' : 'guide.generate.skipReasonNoKey',
                      ),
                    })}
                  </li>
                ))}
              </ul>
            )}
            <DialogButtons>
              <Button onClick={onClose}>{t('guide.generate.cancel')}</Button>
              <Button variant="primary" disabled={plan.targets.length === 0} onClick={() => proceed(scope, false)}>
                {t('guide.generate.start')}
              </Button>
            </DialogButtons>
          </>
        )}
        {step === 'confirm' && (
          <>
            <strong style={{ color: 'var(--ink-0)' }}>{t('guide.generate.overwriteTitle')}</strong>
            <p style={{ margin: 0, color: 'var(--ink-2)' }}>{t('guide.generate.overwriteBody')}</p>
            <DialogButtons>
              {/* Back to the set-up, which with one scene asks again at once. */}
              <Button onClick={() => (oneScene ? proceed(scope, false) : setStep('setup'))}>
                {t('guide.generate.cancel')}
              </Button>
              <Button variant="primary" onClick={() => proceed(scope, true)}>
                {t('guide.generate.confirm')}
              </Button>
            </DialogButtons>
          </>
        )}
        {step === 'running' && (
          <>
            <strong data-testid="generator-heading" style={{ color: 'var(--ink-0)' }}>
              {allFinished
                ? t('guide.generate.allDone', { ok, failed: run.tasks.length - ok })
                : t('guide.generate.progress', { done, total: run.tasks.length })}
            </strong>
            <ul style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
              {run.tasks.map((task) => (
                <li
                  key={task.key}
                  data-testid="generation-task"
                  data-status={task.status}
                  style={{ display: 'flex', alignItems: 'center', gap: 8 }}
                >
                  <span
                    style={{
                      flex: 1,
                      minWidth: 0,
                      overflow: 'hidden',
                      textOverflow: 'ellipsis',
                      color: 'var(--ink-1)',
                    }}
                  >
                    {task.sceneName} · {task.baseMapLabel}
                  </span>
                  {task.warn && <span style={{ color: 'var(--warn)' }}>{t('guide.generate.sizeWarning')}</span>}
                  <span
                    style={{
                      fontFamily: 'var(--mono)',
                      color:
                        task.status === 'error' ? 'var(--err)' : task.status === 'done' ? 'var(--ok)' : 'var(--ink-2)',
                    }}
                  >
                    {t(statusText[task.status])}
                  </span>
                  {task.status === 'error' && (
                    <Button onClick={() => run.retry(task)}>{t('guide.generate.retry')}</Button>
                  )}
                </li>
              ))}
            </ul>
            <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
              <Button disabled={!allFinished} onClick={onClose}>
                {t('guide.generate.close')}
              </Button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
