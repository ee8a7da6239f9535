// Bridge latency as the page sees it: headless Chromium runs the shell fixture's page and times, with the page's
// clock (performance.now, which Chromium coarsens to about 100 us outside cross-origin isolation),
//   - invoke round trip: invoke('echo') until its promise resolves;
//   - event round trip: invoke('emit') to its own window until the listener sees the event.
//
//   node bench/bridge_bench_page.mjs FIXTURE_PROGRAM [--iterations N]     (default 10000)
import { openPage, startBrowser, startFixture } from '../tests/e2e/shell/fixture.mjs';

const program = process.argv[2];
const at = process.argv.indexOf('--iterations');
const iterations = at > 0 ? Math.max(1, Number(process.argv[at + 1])) : 10000;

function summarize(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return { median: q(0.5) * 1000, p99: q(0.99) * 1000, max: sorted[sorted.length - 1] * 1000 };
}

const fixture = await startFixture(program);
const browser = await startBrowser();
try {
  const page = await openPage(browser, fixture.urls.main);
  const { invoke, event } = await page.evaluate(async (n) => {
    const bridge = window.tovixBridge;
    const args = { keyName: 'KeyW', source: 'keyboard', down: true };
    for (let i = 0; i < Math.min(n, 1000); i++) await bridge.invoke('echo', args);
    const invoke = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await bridge.invoke('echo', args);
      invoke[i] = performance.now() - start;
    }
    let arrived = null;
    await bridge.listen('bench://tick', () => arrived && arrived());
    const event = new Float64Array(n);
    const emit = { label: 'main', event: 'bench://tick', payload: { dx: 3, dy: -1 } };
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      const seen = new Promise((resolve) => (arrived = resolve));
      bridge.invoke('emit', emit);
      await seen;
      event[i] = performance.now() - start;
    }
    return { invoke: Array.from(invoke), event: Array.from(event) };
  }, iterations);
  const show = (name, s) =>
    console.log(`${name}  median ${s.median.toFixed(1).padStart(8)} us   p99 ${s.p99.toFixed(1).padStart(8)} us   max ${s.max.toFixed(1).padStart(8)} us`);
  console.log(`bridge_bench_page: ${iterations} iterations each (page clock)`);
  show('invoke round trip  ', summarize(invoke));
  show('invoke -> own event', summarize(event));
} finally {
  await browser.close();
  fixture.child.kill();
}
