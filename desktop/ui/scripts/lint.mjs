// The UI's lint as the test ui.eslint runs it: ESLint (eslint.config.js; any finding, or a suppression that no
// longer suppresses anything, fails it), then Prettier's check that every file is formatted (the repository's .prettierrc.json).
// Both run over the whole folder, so both always report; their caches go into the folder given as the argument.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const caches = process.argv[2] ?? join('node_modules', '.cache');
const run = (script, args) => spawnSync(process.execPath, [script, ...args], { stdio: 'inherit' }).status ?? 1;
const eslint = run('node_modules/eslint/bin/eslint.js', [
  '--max-warnings',
  '0',
  '--cache',
  '--cache-strategy',
  'content',
  '--cache-location',
  join(caches, 'eslint-cache'),
  '.',
]);
const prettier = run('node_modules/prettier/bin/prettier.cjs', [
  '--check',
  '--cache',
  '--cache-location',
  join(caches, 'prettier-cache'),
  '.',
]);
process.exit(eslint || prettier);
