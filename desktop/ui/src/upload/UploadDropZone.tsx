// The drop zone for base-map screenshots: dropped or chosen files are checked (type and size) and uploaded one
// entry each, newest first; "Scan to upload" opens the phone's way in.

import { useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import { useBaseMaps, type UploadSource } from '../providers/BaseMapsProvider';
import { mayBePicture, uploadRefusal, type BaseMap } from '../providers/baseMapRules';
import { errorCode, errorText } from '../common/errorText';
import { ScanUploadDialog } from './ScanUploadDialog';

interface Entry {
  key: string;
  fileName: string;
  state: 'uploading' | 'done' | 'error';
  code?: string;
}

interface UploadDropZoneProps {
  onUploaded?: (record: BaseMap) => void;
  /** +1 when an upload starts and −1 when it ends (also after the zone left the screen). */
  onUploading?: (change: 1 | -1) => void;
  /** Each upload as it starts; the function it gives is called once when that upload ends, with its record or null
   * when it failed (also after the zone left the screen). */
  onUploadStart?: (fileName: string) => (record: BaseMap | null) => void;
  compact?: boolean;
}

export function UploadDropZone({ onUploaded, onUploading, onUploadStart, compact }: UploadDropZoneProps) {
  const { t, i18n } = useTranslation('inbox');
  const { upload } = useBaseMaps();
  const [entries, setEntries] = useState<Entry[]>([]);
  const [dragging, setDragging] = useState(false);
  const [scanOpen, setScanOpen] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  const settle = (key: string, change: Partial<Entry>) =>
    setEntries((list) => list.map((entry) => (entry.key === key ? { ...entry, ...change } : entry)));

  const start = (file: File, source: UploadSource) => {
    const key = `${file.name}-${Date.now()}-${Math.random()}`;
    const refusal = uploadRefusal(file.name, file.size);
    const entry: Entry = refusal
      ? { key, fileName: file.name, state: 'error', code: refusal }
      : { key, fileName: file.name, state: 'uploading' };
    setEntries((list) => [entry, ...list]);
    if (refusal) return;
    onUploading?.(1);
    const ended = onUploadStart?.(file.name);
    upload(file, source).then(
      (record) => {
        settle(key, { state: 'done' });
        onUploading?.(-1);
        onUploaded?.(record);
        ended?.(record);
      },
      (err) => {
        settle(key, { state: 'error', code: errorCode(err) });
        onUploading?.(-1);
        ended?.(null);
      },
    );
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    for (const file of Array.from(event.dataTransfer.files)) if (mayBePicture(file.type)) start(file, 'desktop_drag');
  };

  return (
    <div data-testid="upload-dropzone">
      <div
        data-testid="dropzone-area"
        onDragOver={(event) => {
          event.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
        style={{
          padding: `${compact ? 18 : 28}px 20px`,
          border: `1px dashed ${dragging ? 'var(--accent)' : 'var(--line)'}`,
          borderRadius: 'var(--radius-card)',
          background: dragging ? 'var(--accent-tint)' : 'var(--surface-1)',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 8,
          textAlign: 'center',
        }}
      >
        <strong style={{ color: 'var(--ink-0)' }}>{t('dropzone.headline')}</strong>
        <span style={{ fontSize: 12, color: 'var(--ink-2)', maxWidth: 460 }}>{t('dropzone.hint')}</span>
        <div style={{ display: 'flex', gap: 8, marginTop: 4 }}>
          <Button variant="primary" onClick={() => chooser.current?.click()}>
            {t('dropzone.choose')}
          </Button>
          <Button onClick={() => setScanOpen(true)}>{t('dropzone.qr')}</Button>
        </div>
        <input
          ref={chooser}
          data-testid="dropzone-input"
          type="file"
          multiple
          accept="image/png,image/jpeg,image/webp"
          style={{ display: 'none' }}
          onChange={(event) => {
            for (const file of Array.from(event.currentTarget.files ?? [])) start(file, 'desktop_file');
            event.currentTarget.value = '';
          }}
        />
      </div>
      {entries.length > 0 && (
        <ul
          style={{ listStyle: 'none', margin: '8px 0 0', padding: 0, display: 'flex', flexDirection: 'column', gap: 4 }}
        >
          {entries.map((entry) => (
            <li
              key={entry.key}
              data-testid="dropzone-entry"
              data-state={entry.state}
              style={{ display: 'flex', justifyContent: 'space-between', gap: 12, fontSize: 12 }}
            >
              <span style={{ color: 'var(--ink-1)', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                {entry.fileName}
              </span>
              <span
                style={{
                  fontFamily: 'var(--mono)',
                  color: entry.state === 'error' ? 'var(--err)' : entry.state === 'done' ? 'var(--ok)' : 'var(--ink-2)',
                }}
              >
                {entry.state === 'error'
                  ? errorText(i18n, entry.code ?? 'unknown')
                  : t(entry.state === 'done' ? 'dropzone.done' : 'dropzone.uploading')}
              </span>
            </li>
          ))}
        </ul>
      )}
      {scanOpen && <ScanUploadDialog open onClose={() => setScanOpen(false)} />}
    </div>
  );
}
