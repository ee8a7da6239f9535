// Runs generation tasks one after another: each bakes a guide on the editor's current document and hands the
// document with the new guide to the editor at once, so a guide is never lost to a later failure. A failed task
// can run again; it queues behind any task still running.

import { useCallback, useRef, useState } from 'react';
import type { ConfigDocument } from '../../profileModel/document';
import { addGuideImage } from '../../profileModel/documentEdits';
import { useMounted } from '../../providers/useListener';
import { BakeError } from './bakeGuide';
import type { GenerationTask } from './generatorPlan';
import type { BaseMapLookup } from './sceneBaseMap';
import type { GuideBaker } from './useGuideBaker';

interface RunInputs {
  getConfig: () => ConfigDocument;
  onConfig: (config: ConfigDocument) => void;
  bake: GuideBaker;
  byId: BaseMapLookup;
}

export function useGenerationRun(inputs: RunInputs) {
  const [tasks, setTasks] = useState<GenerationTask[]>([]);
  const latest = useRef(inputs);
  latest.current = inputs;
  const mounted = useMounted();
  const queue = useRef<Promise<void>>(Promise.resolve());
  // A run belongs to one opening of the dialog; tasks of an earlier one no longer touch the list.
  const epoch = useRef(0);
  // The editor may still answer a document from before our last hand-overs when the next task starts.
  const handed = useRef<{ from: ConfigDocument; to: ConfigDocument } | null>(null);

  const runTask = useCallback(
    async (task: GenerationTask, runEpoch: number) => {
      // `from` is what the editor answered when we handed `to` over: while it still answers that, `to` is current.
      const currentDocument = () => {
        const answered = latest.current.getConfig();
        const current = handed.current && answered === handed.current.from ? handed.current.to : answered;
        return { answered, current };
      };
      const update = (change: Partial<GenerationTask>) => {
        if (mounted.current && epoch.current === runEpoch)
          setTasks((list) => list.map((t) => (t.key === task.key ? { ...t, ...change } : t)));
      };
      update({ status: 'running', warn: false });
      try {
        const { bake, byId } = latest.current;
        const document = currentDocument().current;
        const scene = document.scenes.find((s) => s.id === task.sceneId);
        const baseMap = byId(task.baseMapId);
        if (!scene || !baseMap) throw new BakeError('guide_base_unavailable');
        const { guide, overBudget } = await bake(scene, baseMap, document);
        if (epoch.current !== runEpoch) return;
        const { answered, current } = currentDocument();
        const next = addGuideImage(current, task.sceneId, guide);
        handed.current = { from: answered, to: next };
        latest.current.onConfig(next);
        update({ status: 'done', warn: overBudget });
      } catch {
        update({ status: 'error' });
      }
    },
    [mounted],
  );

  const enqueue = useCallback(
    (task: GenerationTask) => {
      const runEpoch = epoch.current;
      queue.current = queue.current.then(() => (epoch.current === runEpoch ? runTask(task, runEpoch) : undefined));
    },
    [runTask],
  );

  const start = useCallback(
    (list: GenerationTask[]) => {
      setTasks(list);
      list.forEach(enqueue);
    },
    [enqueue],
  );

  const retry = useCallback(
    (task: GenerationTask) => {
      setTasks((list) => list.map((t) => (t.key === task.key ? { ...t, status: 'pending', warn: false } : t)));
      enqueue(task);
    },
    [enqueue],
  );

  const reset = useCallback(() => {
    epoch.current += 1;
    handed.current = null;
    setTasks([]);
  }, []);

  return { tasks, start, retry, reset };
}
