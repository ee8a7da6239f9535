// The emulated phone (tests/fakes/usb_phone's host program, on umockdev's bus): resolves `ready` with its ready line
// (platform id, preload list and testbed folder for the program that should see the bus); `events` fills with
// {hid, report, atUs} as the phone receives HID events. `unplug` pulls it off the bus and resolves once it is off.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function startPhone(launcher = process.env.TOVIX_UMOCKDEV_LAUNCHER, host = process.env.TOVIX_PHONE_HOST) {
  const child = spawn(launcher, [host], { stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiting = [];
  let readyLine;
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`phone host exited (${code}) before it was ready`)));
    createInterface({ input: child.stdout }).on('line', (text) => {
      const line = JSON.parse(text);
      if (line.ready) resolve((readyLine = line));
      else if (line.unplugged) waiting.shift()?.();
      else events.push(line);
    });
  });
  // Closing its input ends the host; one that has not ended 5 s later is killed, so clean-up never hangs on it.
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      child.stdin.end();
    });
  // Resolves once the phone is off the bus.
  const unplug = () =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write('unplug\n');
    });
  return { ready, events, stop, unplug, line: () => readyLine };
}

export const reportsOf = (events, hid) => events.filter((e) => e.hid === hid).map((e) => e.report);
