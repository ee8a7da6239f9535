// The view "editor" of the main window: one profile's scenes and mappings on pictures of the phone's screen,
// saved to the cloud with its version check, and run from here in the mapping window.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { RunButton, RunError } from '../../editorLink/RunBar';
import { useRunControl } from '../../editorLink/useRunControl';
import { invalidCount } from '../../profileModel/conflicts';
import type { ConfigDocument, Mapping, Point } from '../../profileModel/document';
import {
  addScene,
  appendMapping,
  deleteScene,
  duplicateScene,
  moveMappingToScene,
  removeMapping,
  removeMappings,
  renameProfile,
  renameScene,
  replaceMapping,
  setDocumentChannel,
  setGlobalSettings,
} from '../../profileModel/documentEdits';
import { normalizeGlobalSettings } from '../../profileModel/globalSettings';
import { freePlacement } from '../../profileModel/placement';
import { normalizeMapping } from '../../profileModel/normalize';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { useNavigation } from '../../providers/NavigationProvider';
import { useSceneUploads } from '../../providers/SceneUploadsProvider';
import { postImportKey, storageGet, storageSet } from '../../common/storage';
import {
  BaseMapManager,
  BaseMapSelector,
  displayedBaseMapId,
  GuideGenerator,
  GuideToolbar,
  useDisplayedBaseMap,
} from '../baseMaps';
import { EditorCanvas, type PointPickRequest } from '../canvas/EditorCanvas';
import { GlobalSettingsPanel, useCalStatusRead } from '../globalPanel';
import {
  applyBinding,
  createFromReader,
  initialShortcutFor,
  KeyReader,
  type BindingSlot,
  type KeyReaderResult,
} from '../keyReader';
import { PairingDialog } from '../../pairing/PairingDialog';
import { Inspector } from './Inspector';
import { MappingPanel } from './MappingPanel';
import { onboardingItems, postImportDue, type OnboardingItem } from './onboarding';
import { OnboardingCard } from './OnboardingCard';
import { frameShape, noReserve, type Reserve } from '../../phoneScreen/frameFit';
import { PostImportNotice } from './PostImportNotice';
import { SceneTree } from './SceneTree';
import { TopBar } from './TopBar';
import { useCompanionLink } from './useCompanionLink';
import { useEditorDocument } from './useEditorDocument';
import { useKeptEdits } from './useKeptEdits';
import { useEditorShortcuts } from './useEditorShortcuts';

/** Below this window width the scene tree folds away: the tree and the inspector would leave the phone too little. */
const treeFoldWidth = 1200;

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const measure = () => setWidth(window.innerWidth);
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);
  return width;
}

function Message({ children }: { children: React.ReactNode }) {
  return (
    <section
      data-testid="view-editor"
      style={{
        padding: 32,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 12,
        color: 'var(--ink-2)',
      }}
    >
      {children}
    </section>
  );
}

// A strip under the top bar: an alert with its one way out, or a status line.
function Banner({
  testId,
  tone,
  action,
  children,
}: {
  testId: string;
  tone: 'warn' | 'err';
  action?: React.ReactNode;
  children: React.ReactNode;
}) {
  const strip = {
    padding: '8px 16px',
    background: 'var(--surface-2)',
    borderBottom: `1px solid var(--${tone})`,
    color: `var(--${tone})`,
    fontSize: 12,
  };
  if (!action)
    return (
      <div role="status" data-testid={testId} style={strip}>
        {children}
      </div>
    );
  return (
    <div role="alert" data-testid={testId} style={{ display: 'flex', alignItems: 'center', gap: 12, ...strip }}>
      <span style={{ flex: 1 }}>{children}</span>
      {action}
    </div>
  );
}

export function MappingEditorView() {
  const { t, i18n } = useTranslation('editor');
  const nav = useNavigation();
  const profileId = nav.editingProfileId;
  const [baseMapChoice, setBaseMapChoice] = useState<Record<string, string>>({});
  // A finished upload becomes the displayed base map of its scene.
  const { state, dispatch, load, edit, save, keepAsNew, leaveReason } = useEditorDocument(profileId, (upload) =>
    setBaseMapChoice((old) => ({ ...old, [upload.sceneId]: upload.baseMapId })),
  );
  // Unsaved edits outlive an end the person did not choose, and come back when the person opens them again.
  useKeptEdits(profileId, state, edit);
  const uploads = useSceneUploads();
  const baseMaps = useBaseMaps();
  const link = useCompanionLink();
  const [calRefresh, setCalRefresh] = useState(0);
  const { status: calStatus, loaded: calLoaded } = useCalStatusRead(profileId, calRefresh);
  const [pairing, setPairing] = useState<{ calibrate: boolean } | null>(null);
  const [manager, setManager] = useState<{ comparison: boolean } | null>(null);
  const [generatorOpen, setGeneratorOpen] = useState(false);
  const [reserve, setReserve] = useState<Reserve>(noReserve);
  const [pointPick, setPointPick] = useState<PointPickRequest | null>(null);
  const foldTree = useWindowWidth() < treeFoldWidth;
  const [treeOpen, setTreeOpen] = useState(false);

  const config = state.profile?.config ?? null;
  const scenes = config?.scenes ?? [];
  const scene = scenes.find((s) => s.id === state.selectedSceneId) ?? null;
  const selected = scene?.mappings.find((m) => m.id === state.selectedMappingId) ?? null;
  const invalid = config ? invalidCount(config) : 0;
  const settings = normalizeGlobalSettings(config?.globalSettings);
  const displayedId = displayedBaseMapId(scene, baseMapChoice);
  const displayed = useDisplayedBaseMap(scene, baseMapChoice);

  // The latest document, for pieces that read it after an await.
  const latestConfig = useRef(config);
  latestConfig.current = config;
  // The point "Add key" chose for a mapping whose type is not chosen yet: once it is, a type with a ring of its own
  // is placed again so that its ring covers no other glyph. A point the person chose stays where they chose it.
  const placedByAdd = useRef<Point | null>(null);

  // Ctrl+S as the Save button (when it may save), Ctrl+Z and Ctrl+Shift+Z through the edits since the load.
  const canSave = state.status === 'ready' && state.dirty && !state.saving && invalid === 0;
  useEditorShortcuts((shortcut) => {
    if (shortcut === 'save') {
      if (canSave) void save();
    } else {
      setPointPick(null);
      dispatch({ type: shortcut });
    }
  }, state.status === 'ready');

  // The navigation asks before leaving unsaved edits or a save on its way; a view registers its guard again
  // whenever it shows.
  useEffect(() => nav.registerLeaveGuard(leaveReason));

  // Edits kept as a new profile: the editor goes on with that one.
  const { movedTo } = state;
  const { openEditor, editorOrigin } = nav;
  // The origin as it is when the move happens; a later change of origin alone does not open the editor again.
  const latestOrigin = useRef(editorOrigin);
  latestOrigin.current = editorOrigin;
  useEffect(() => {
    if (movedTo) openEditor(movedTo, latestOrigin.current);
  }, [movedTo, openEditor]);

  const { run, snapshot, notRunnable } = useRunControl({
    config,
    activeSceneId: state.selectedSceneId,
    baseMapChoice,
    baseMaps: baseMaps.basemaps,
    hasInvalidMapping: invalid > 0,
  });

  // The automatic start of the navigation: once the profile is loaded and the run can start.
  const { autoStartRun, clearAutoStartRun } = nav;
  useEffect(() => {
    if (!autoStartRun || state.status !== 'ready' || snapshot.state !== 'idle' || notRunnable !== null) return;
    clearAutoStartRun();
    void run.start();
  }, [autoStartRun, state.status, snapshot.state, notRunnable, run, clearAutoStartRun]);

  // The after-import notice, once per profile that came with a template's guides.
  const { byId } = baseMaps;
  // It is looked at when the profile is ready or the lists change, with the document as it then is; an edit alone
  // does not bring it up.
  useEffect(() => {
    const document = latestConfig.current;
    if (!profileId || state.status !== 'ready' || !state.detail || !document) return;
    if (storageGet(postImportKey(profileId)) !== null || !postImportDue(document, byId)) return;
    storageSet(postImportKey(profileId), '1');
    dispatch({ type: 'postImport', open: true });
  }, [profileId, state.status, state.detail, byId, dispatch]);

  if (!profileId) return <Message>{t('noProfile')}</Message>;
  if (state.status === 'failed')
    return (
      <Message>
        <span data-testid="editor-load-error">{t('loadError')}</span>
        <Button onClick={() => void load()}>{t('retry')}</Button>
      </Message>
    );
  if (!config || !state.profile || state.status !== 'ready') return <Message>{t('loading')}</Message>;

  const withMapping = (id: string, change: (m: Mapping) => Mapping) => {
    const mapping = scenes.flatMap((s) => s.mappings).find((m) => m.id === id);
    if (mapping) edit(replaceMapping(config, change(mapping)));
  };
  const removeScene = (sceneId: string) => {
    const next = deleteScene(config, sceneId, state.selectedSceneId);
    if (next.document !== config) edit(next.document, { sceneId: next.selectedSceneId });
  };
  const startCreate = (point: Point) => {
    if (!scene) return;
    setPointPick(null);
    dispatch({ type: 'openReader', request: { mode: 'new', point } });
  };
  const bind = (slot: BindingSlot) =>
    selected && dispatch({ type: 'openReader', request: { mode: 'bind', slot, mappingId: selected.id } });

  const onReaderConfirm = (result: KeyReaderResult) => {
    const request = state.reader;
    dispatch({ type: 'closeReader' });
    if (!request) return;
    if (request.mode === 'new') {
      if (!scene) return;
      let mapping = createFromReader(result, request.point, scene.name);
      if (request.point === placedByAdd.current) {
        const shape = frameShape(displayed, settings.screenOrientation);
        const point = freePlacement(scene.mappings, shape.width / shape.height, mapping);
        if (point.x !== request.point.x || point.y !== request.point.y)
          mapping = createFromReader(result, point, scene.name);
      }
      placedByAdd.current = null;
      edit(appendMapping(config, scene.id, mapping), { sceneId: scene.id, mappingId: mapping.id });
      return;
    }
    withMapping(request.mappingId, (m) => normalizeMapping(applyBinding(m, request.slot, result.shortcut)));
  };
  const reader = state.reader;
  const readerMapping =
    reader?.mode === 'bind' ? scenes.flatMap((s) => s.mappings).find((m) => m.id === reader.mappingId) : null;

  const onboardingAction = (item: OnboardingItem) => {
    if (item === 'baseMap') setManager({ comparison: false });
    else if (item === 'guide') setManager({ comparison: true });
    else setPairing({ calibrate: true });
  };
  // Calibration is suggested only once the store has answered, so the item does not flash up while it reads.
  const items = state.onboardingClosed
    ? []
    : onboardingItems(scene, byId, config.channels, calLoaded ? calStatus.state : 'pending');
  const mappingCount = scenes.reduce((n, s) => n + s.mappings.length, 0);

  const globalPanel = state.globalOpen ? (
    <GlobalSettingsPanel
      name={config.name}
      channels={config.channels}
      settings={settings}
      profileId={profileId}
      calStatus={calStatus}
      calRefresh={calRefresh}
      onRename={(name) => edit(renameProfile(config, name))}
      onToggleChannel={(channel) => edit(setDocumentChannel(config, channel, !config.channels.includes(channel)))}
      onSettings={(next) => edit(setGlobalSettings(config, next))}
      onOpenPairing={(calibrate) => setPairing({ calibrate })}
      onCalibrationChange={() => setCalRefresh((n) => n + 1)}
      baseMapSize={displayed}
    />
  ) : null;
  const mappingPanel =
    !state.globalOpen && selected && scene ? (
      <MappingPanel
        mapping={selected}
        scene={scene}
        scenes={scenes}
        channels={config.channels}
        reader={state.reader?.mode === 'bind' ? state.reader : null}
        onChange={(m) => edit(replaceMapping(config, m))}
        onDelete={() => edit(removeMapping(config, selected.id))}
        onBind={bind}
        onPick={(target, fieldLabel) => setPointPick({ target, fieldLabel })}
        onRemoveOthers={(ids) => edit(removeMappings(config, ids))}
        onMoveToScene={(sceneId) =>
          edit(moveMappingToScene(config, selected.id, sceneId), { sceneId, mappingId: selected.id })
        }
      />
    ) : null;

  const sceneTree = (
    <SceneTree
      scenes={scenes}
      selectedSceneId={state.selectedSceneId}
      selectedMappingId={state.selectedMappingId}
      onSelectScene={(sceneId) => dispatch({ type: 'selectScene', sceneId })}
      onSelectMapping={(sceneId, mappingId) => dispatch({ type: 'selectMapping', sceneId, mappingId })}
      onHover={(mappingId) => dispatch({ type: 'hover', mappingId })}
      onAdd={() => {
        const next = addScene(config, (index) => t('newSceneName', { index }));
        edit(next.document, { sceneId: next.sceneId, mappingId: null });
      }}
      onDuplicate={(sceneId) => {
        const next = duplicateScene(config, sceneId, (name) => t('sceneCopyName', { name }));
        if (next) edit(next.document, { sceneId: next.sceneId, mappingId: null });
      }}
      onDelete={removeScene}
    />
  );

  return (
    <section
      data-testid="view-editor"
      style={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}
    >
      <TopBar
        name={config.name}
        baseVersion={state.profile.baseVersion}
        origin={nav.editorOrigin === 'home' ? 'home' : 'library'}
        dirty={state.dirty}
        globalOpen={state.globalOpen}
        linked={link.linked}
        trusted={link.trusted}
        canAdd={scene !== null}
        saving={state.saving}
        invalid={invalid}
        saveError={state.saveError}
        runError={<RunError run={snapshot} />}
        runButton={
          <RunButton
            run={snapshot}
            notRunnable={notRunnable}
            onStart={() => void run.start()}
            onStop={() => void run.stop()}
          />
        }
        onBack={nav.closeEditor}
        onToggleGlobal={() => dispatch({ type: 'toggleGlobal' })}
        onPair={() => setPairing({ calibrate: false })}
        onAdd={() => {
          if (!scene) return;
          const shape = frameShape(displayed, settings.screenOrientation);
          placedByAdd.current = freePlacement(scene.mappings, shape.width / shape.height);
          startCreate(placedByAdd.current);
        }}
        onSave={() => void save()}
      />
      {state.versionConflict && (
        <Banner
          testId="editor-conflict"
          tone="warn"
          action={
            <>
              <Button
                variant="active"
                data-testid="editor-conflict-keep"
                disabled={state.saving}
                onClick={() => void keepAsNew((name) => t('lateWork.conflictCopyName', { name }))}
              >
                {t('lateWork.conflictKeep')}
              </Button>
              <Button data-testid="editor-reload" disabled={state.saving} onClick={() => void load()}>
                {t('conflict.reload')}
              </Button>
            </>
          }
        >
          {t('conflict.body', { reload: t('conflict.reload'), keep: t('lateWork.conflictKeep') })}
        </Banner>
      )}
      {state.gone && (
        <Banner
          testId="editor-gone"
          tone="err"
          action={
            <Button
              variant="active"
              data-testid="editor-keep-as-new"
              disabled={state.saving}
              onClick={() => void keepAsNew()}
            >
              {t('gone.keep')}
            </Button>
          }
        >
          {t('gone.body')}
        </Banner>
      )}
      {state.droppedEdit && (
        <Banner testId="editor-dropped-edit" tone="warn">
          {t('lateEdit.sceneGone')}
        </Banner>
      )}
      {state.unreadable.length > 0 && (
        <Banner testId="editor-unreadable" tone="warn">
          {t('unreadable.body', {
            count: state.unreadable.length,
            list: new Intl.ListFormat(i18n.language).format(
              state.unreadable.map((item) => t('unreadable.item', { scene: item.scene, index: item.index })),
            ),
          })}
        </Banner>
      )}
      <div style={{ flex: 1, display: 'flex', minHeight: 0 }}>
        {foldTree ? (
          // A small window folds the scene tree into a rail, so the phone frame keeps its room; opened, the tree
          // lies over the canvas's edge instead of narrowing it.
          <div
            data-testid="scene-tree-rail"
            style={{
              width: 36,
              flex: 'none',
              position: 'relative',
              borderRight: '1px solid var(--line)',
              background: 'var(--surface-1)',
            }}
          >
            <button
              type="button"
              data-testid="scene-tree-toggle"
              className="tovix-icon-button"
              aria-expanded={treeOpen}
              aria-label={t(treeOpen ? 'narrow.hideScenes' : 'narrow.showScenes')}
              title={t(treeOpen ? 'narrow.hideScenes' : 'narrow.showScenes')}
              onClick={() => setTreeOpen((open) => !open)}
              style={{ margin: '6px 4px', width: 28, height: 28, fontSize: 14 }}
            >
              {treeOpen ? '‹' : '☰'}
            </button>
            {treeOpen && (
              <div
                style={{
                  position: 'absolute',
                  left: 36,
                  top: 0,
                  bottom: 0,
                  zIndex: 20,
                  display: 'flex',
                  boxShadow: '8px 0 24px rgba(0, 0, 0, 0.45)',
                }}
              >
                {sceneTree}
              </div>
            )}
          </div>
        ) : (
          sceneTree
        )}
        <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <div style={{ height: 36, flex: 'none', borderBottom: '1px solid var(--line)' }}>
            {scene && (
              <GuideToolbar
                config={config}
                sceneId={scene.id}
                onViewGuide={() => setManager({ comparison: true })}
                onGenerate={() => setGeneratorOpen(true)}
              />
            )}
          </div>
          <div style={{ flex: 1, minHeight: 0, display: 'flex', position: 'relative' }}>
            <EditorCanvas
              scene={scene}
              baseMap={displayed}
              screenOrientation={settings.screenOrientation}
              selectedMappingId={state.selectedMappingId}
              hoveredMappingId={state.hoveredMappingId}
              pointPick={pointPick}
              onSelectMapping={(mappingId) =>
                scene && dispatch({ type: 'selectMapping', sceneId: scene.id, mappingId })
              }
              onCreateAt={startCreate}
              onMoveMapping={(m, gesture) => edit(replaceMapping(config, m), undefined, gesture)}
              onMoveMacroCommand={(m, _ref, gesture) => edit(replaceMapping(config, m), undefined, gesture)}
              onPointCommit={(m) => {
                setPointPick(null);
                edit(replaceMapping(config, m));
              }}
              onPointCancel={() => setPointPick(null)}
              reserve={reserve}
              onboarding={
                <OnboardingCard
                  onReserve={setReserve}
                  items={items}
                  orientation={settings.screenOrientation}
                  shape={frameShape(displayed, settings.screenOrientation)}
                  small={foldTree}
                  onAction={onboardingAction}
                  onClose={() => dispatch({ type: 'closeOnboarding' })}
                />
              }
            />
          </div>
        </div>
        <Inspector
          globalOpen={state.globalOpen}
          scene={scene}
          sceneCount={scenes.length}
          onRename={(name) => scene && edit(renameScene(config, scene.id, name))}
          onDeleteScene={() => scene && removeScene(scene.id)}
        >
          {globalPanel ?? mappingPanel}
        </Inspector>
      </div>
      <footer
        data-testid="editor-footer"
        style={{
          height: 44,
          flex: 'none',
          display: 'flex',
          alignItems: 'center',
          gap: 16,
          padding: '0 12px',
          borderTop: '1px solid var(--line)',
          fontSize: 12,
          color: 'var(--ink-2)',
          background: 'var(--surface-1)',
        }}
      >
        <span data-testid="footer-scenes">{t('footer.scenes', { count: scenes.length })}</span>
        <span data-testid="footer-mappings">{t('footer.mappings', { count: mappingCount })}</span>
        <div style={{ flex: 1 }} />
        <BaseMapSelector
          scene={scene}
          displayedId={displayedId}
          onDisplay={(id) => scene && setBaseMapChoice((old) => ({ ...old, [scene.id]: id }))}
          onManage={() => setManager({ comparison: false })}
        />
      </footer>
      {reader && (reader.mode === 'new' || readerMapping) && (
        <KeyReader
          request={
            reader.mode === 'new' || !readerMapping
              ? { mode: 'new', point: reader.mode === 'new' ? reader.point : { x: 50, y: 50 } }
              : { mode: 'bind', slot: reader.slot, initial: initialShortcutFor(readerMapping, reader.slot) }
          }
          onCancel={() => dispatch({ type: 'closeReader' })}
          onConfirm={onReaderConfirm}
        />
      )}
      <PairingDialog
        open={pairing !== null}
        onClose={() => setPairing(null)}
        profileId={profileId}
        focusStep={pairing?.calibrate ? 3 : null}
        onCalibrated={() => setCalRefresh((n) => n + 1)}
      />
      {scene && manager && (
        <BaseMapManager
          open
          onClose={() => setManager(null)}
          config={config}
          sceneId={scene.id}
          onEdit={edit}
          onUploadStart={() => {
            // The upload belongs to this profile, whichever editor (if any) is open when it ends.
            const ended = uploads.begin(profileId);
            return (landed) => ended(landed && { ...landed, profileId });
          }}
          displayedId={displayedId}
          onDisplay={(id) => setBaseMapChoice((old) => ({ ...old, [scene.id]: id }))}
          comparison={manager.comparison}
        />
      )}
      {scene && generatorOpen && (
        <GuideGenerator
          open
          onClose={() => setGeneratorOpen(false)}
          config={config}
          sceneId={scene.id}
          getConfig={() => latestConfig.current ?? config}
          onConfig={(next: ConfigDocument) => edit(next)}
        />
      )}
      <PostImportNotice
        open={state.postImportOpen}
        onDismiss={() => dispatch({ type: 'postImport', open: false })}
        onReplace={() => {
          dispatch({ type: 'postImport', open: false });
          setManager({ comparison: true });
        }}
      />
    </section>
  );
}
