// Counts that can be 1 read in the singular where the language has one; the plural text stays for the others.
import { describe, expect, it } from 'vitest';
import { createI18n } from '../boot/i18n';

describe('counts in the page language', () => {
  it.each([
    ['library:count', { n: 1, count: 1 }, '1 profile', '1 个方案'],
    ['library:count', { n: 2, count: 2 }, '2 profiles', '2 个方案'],
    ['library:templates.assets', { n: 1, count: 1 }, '1 image', '1 张图片'],
    ['library:templates.scenes', { count: 1 }, '1 scene', '1 个场景'],
    ['library:templates.scenes', { count: 3 }, '3 scenes', '3 个场景'],
    ['usb:summary', { count: 3, phones: 1, context: 'onePhone' }, '3 total · 1 phone', '共 3 个 · 1 部手机'],
    ['usb:summary', { count: 1, phones: 0 }, '1 total · 0 phones', '共 1 个 · 0 部手机'],
    ['app:calibration.count', { count: 1 }, '1 orientation calibrated', '已校准 1 个方向'],
    ['diagnostics:journal.exported', { count: 1 }, 'Exported 1 event.', '已导出 1 条记录。'],
    ['diagnostics:journal.exported', { count: 4 }, 'Exported 4 events.', '已导出 4 条记录。'],
    ['auth:mergedProfiles', { count: 1 }, '1 profile', '1 个方案'],
    ['auth:mergedProfiles', { count: 2 }, '2 profiles', '2 个方案'],
    ['auth:mergedBasemaps', { count: 1 }, '1 base map', '1 张底图'],
    ['auth:mergedBasemaps', { count: 0 }, '0 base maps', '0 张底图'],
    [
      'inbox:deleteConfirm.inUse',
      { count: 1 },
      'This base map is used by 1 scene. Deleting it removes it from that scene too.',
      '此底图正被 1 个场景使用。删除后也会从这些场景中移除。',
    ],
    [
      'editor:mapping.conflictBody',
      { key: 'F', count: 2 },
      'F is already bound by 2 other mappings in this scene.',
      '此场景中已有 2 个其他映射绑定了 F。',
    ],
    ['editor:mapping.replace', { count: 1 }, 'Remove the other mapping', '移除其他映射'],
    ['editor:mapping.replace', { count: 2 }, 'Remove the other mappings', '移除其他映射'],
    ['library:wizard.baseMap.count', { n: 1, count: 1 }, '1 image', '1 张图片'],
    ['library:wizard.baseMap.count', { n: 3, count: 3 }, '3 images', '3 张图片'],
    ['diagnostics:cleanup.confirm.submit', { count: 1 }, 'Delete 1 driver', '删除 1 个驱动'],
    ['diagnostics:cleanup.confirm.submit', { count: 2 }, 'Delete 2 drivers', '删除 2 个驱动'],
    [
      'diagnostics:cleanup.confirm.intro',
      { count: 1 },
      'The following Tovix driver will be removed from the Windows driver store. Uncheck it if you want to keep it — only checked items are deleted.',
      '以下 1 个 Tovix 驱动将从 Windows 驱动库中删除。取消勾选想保留的驱动，只有勾选的项目会被删除。',
    ],
    [
      'diagnostics:cleanup.confirm.intro',
      { count: 3 },
      'The following 3 Tovix drivers will be removed from the Windows driver store. Uncheck any you want to keep — only checked items are deleted.',
      '以下 3 个 Tovix 驱动将从 Windows 驱动库中删除。取消勾选想保留的驱动，只有勾选的项目会被删除。',
    ],
  ])('%s with %j', async (key, values, english, chinese) => {
    const i18n = createI18n();
    await i18n.changeLanguage('en');
    expect(i18n.t(key, values)).toBe(english);
    await i18n.changeLanguage('zh-Hans');
    expect(i18n.t(key, values)).toBe(chinese);
  });
});

// A count written as "(s)" reads as a form to fill in: English texts name their count in its own number.
describe('English counts', () => {
  it('has no text that leaves its plural to the reader', async () => {
    const { resources } = await import('./resources');
    const texts: string[] = [];
    const walk = (node: unknown) => {
      if (typeof node === 'string') texts.push(node);
      else if (node && typeof node === 'object') Object.values(node).forEach(walk);
    };
    walk(resources.en);
    expect(texts.filter((text) => /\w\(s\)/.test(text))).toEqual([]);
  });
});
