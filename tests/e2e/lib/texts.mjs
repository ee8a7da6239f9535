// The UI's text resources, as patterns a visible text can be matched against (placeholders match anything).

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const locales = new URL('../../../desktop/ui/src/i18n/locales/', import.meta.url).pathname;

function leaves(tree, prefix, out) {
  for (const [name, value] of Object.entries(tree)) {
    if (value !== null && typeof value === 'object') leaves(value, `${prefix}${name}.`, out);
    else out.set(prefix + name, String(value));
  }
  return out;
}

export function texts(language) {
  const out = new Map();
  for (const file of readdirSync(join(locales, language)))
    leaves(JSON.parse(readFileSync(join(locales, language, file), 'utf8')), `${file.replace(/\.json$/, '')}:`, out);
  return out;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
export const pattern = (text) =>
  new RegExp(
    `^${text
      .split(/\{\{\s*\w+\s*\}\}/)
      .map(escape)
      .join('.+')}$`,
  );
