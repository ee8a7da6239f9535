// Sign-in and the guest identity survive a restart of the real `tovix`, on a desktop session bus without a Secret
// Service (the credentials then live in a sealed file) and on one with GNOME Keyring, and no token is anywhere on
// disk in the clear. The fake cloud service outlives the restarts, so it knows the tokens that come back.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser } from './lib/browser.mjs';
import { startFakeCloud } from './lib/fake_cloud.mjs';
import { texts } from './lib/texts.mjs';
import { startTovix } from './lib/tovix.mjs';
import { until } from './lib/until.mjs';

const text = (key) => texts('en').get(key);

// A private session bus, and on it, when asked, GNOME Keyring with an unencrypted default collection (no prompt).
async function startDesktopBus(dir, withKeyring) {
  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700, recursive: true });
  // No service directory: nothing is started on demand, so without the keyring below no Secret Service answers.
  const config = join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(runtime, 'bus')}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    bus.once('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
    createInterface({ input: bus.stdout }).once('line', (line) => resolve(line.trim()));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime };
  let keyring;
  if (withKeyring) {
    const data = join(dir, 'keyring-data');
    mkdirSync(join(data, 'keyrings'), { recursive: true });
    writeFileSync(join(data, 'keyrings', 'default'), 'login');
    writeFileSync(
      join(data, 'keyrings', 'login.keyring'),
      '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n',
    );
    keyring = spawn('gnome-keyring-daemon', ['--foreground', '--components=secrets'], {
      stdio: 'ignore',
      env: { ...process.env, ...env, XDG_DATA_HOME: data, HOME: data },
    });
    const owned = () =>
      spawnSync(
        'dbus-send',
        [
          '--session',
          '--print-reply',
          '--dest=org.freedesktop.DBus',
          '/org/freedesktop/DBus',
          'org.freedesktop.DBus.NameHasOwner',
          'string:org.freedesktop.secrets',
        ],
        { env: { ...process.env, ...env } },
      )
        .stdout?.toString()
        .includes('boolean true');
    await until('the keyring on the bus', owned);
  }
  const stop = () => {
    keyring?.kill();
    bus.kill();
  };
  return { env, stop };
}

// Every file under `dir`, read whole.
function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

const header = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];
const installIdOf = (entry) =>
  JSON.parse(Buffer.from(header(entry, 'X-Tovix-Client-Info'), 'base64url').toString()).install_id;

for (const withKeyring of [false, true]) {
  describe(withKeyring ? 'credentials with a keyring' : 'credentials without a keyring', () => {
    const run = {};
    before(async () => {
      run.dir = mkdtempSync(join(tmpdir(), 'tovix-e2e-credentials-'));
      run.home = join(run.dir, 'home');
      mkdirSync(run.home);
      run.bus = await startDesktopBus(run.dir, withKeyring);
      run.cloud = await startFakeCloud();
      run.browser = await launchBrowser();
    });
    after(async () => {
      await run.browser?.close();
      await run.tovix?.stop();
      await run.cloud?.stop();
      run.bus?.stop();
      rmSync(run.dir, { recursive: true, force: true });
    });

    // One run of the program in the same home; resolves once its page shows.
    const start = async () => {
      run.tovix = await startTovix(undefined, {
        home: run.home,
        env: { ...run.bus.env, TOVIX_API_BASE_URL: run.cloud.apiBase },
      });
      run.page = await run.browser.context.newPage();
      await run.page.goto(await run.tovix.windowUrl('main'));
      await run.page.getByTestId('titlebar').waitFor();
    };
    const stop = async () => {
      await run.page.close();
      await run.tovix.stop();
      run.tovix = undefined;
    };
    const anonymousCalls = async () =>
      (await run.cloud.log()).filter((entry) => entry.target === '/api/v1/auth/anonymous');
    const openAccount = async () => {
      await run.page.getByTitle(text('titlebar:settings')).click();
      await run.page.getByRole('tab', { name: text('settings:tabs.account') }).click();
      return run.page.getByTestId('account-panel');
    };

    it('keeps the guest identity and the signed-in user over restarts, with no token on disk in the clear', async () => {
      await start();
      const [created] = await until(
        'a guest identity',
        async () => (await anonymousCalls()).length > 0 && anonymousCalls(),
      );
      assert.equal(header(created, 'Authorization'), undefined, 'the first run creates the guest identity');
      await stop();

      // The next run refreshes the stored guest rather than making another one, as the same installation.
      await start();
      const refreshed = await until('the stored guest refreshed', async () =>
        (await anonymousCalls()).find((entry) => header(entry, 'Authorization')?.startsWith('Anonymous ')),
      );
      assert.equal(installIdOf(refreshed), installIdOf(created));

      const panel = await openAccount();
      await panel.getByRole('button', { name: text('auth:method.username') }).click();
      await panel.getByTestId('auth-username').fill('alice');
      await panel.getByTestId('auth-password').fill('wonderland');
      await panel.getByRole('button', { name: text('auth:submit.login') }).click();
      await panel.getByTestId('account-signed-in').getByText('alice', { exact: true }).waitFor();
      await stop();

      await start();
      await (await openAccount()).getByTestId('account-signed-in').getByText('alice', { exact: true }).waitFor();
      const log = await run.cloud.log();
      assert.ok(
        log.some((entry) => entry.target === '/api/v1/auth/me' && header(entry, 'Authorization')?.startsWith('Token ')),
      );
      await stop();

      const tokens = new Set(log.map((entry) => header(entry, 'Authorization')?.split(' ')[1]).filter(Boolean));
      assert.ok(tokens.size >= 2);
      for (const file of filesUnder(run.home)) {
        const content = readFileSync(file, 'latin1');
        for (const token of tokens) assert.equal(content.includes(token), false, `a token in the clear in ${file}`);
      }
      const sealed = join(run.home, 'roaming', 'com.wexlo.tovix', 'credentials', 'cloud-session.sealed');
      if (!withKeyring) assert.equal(statSync(sealed).mode & 0o777, 0o600);
    });
  });
}
