// The mapping window's hold on the HID stream: it follows the endpoint of the latest configuration message,
// connects once per endpoint, and says when the stream is ready (connected, or absent so that every report goes
// through the send commands). An attempt that an endpoint change has overtaken is closed as soon as it succeeds.

import type { HidStreamEndpoint, HidStreamHandle } from './hidStream';

export interface HidStreamLinkDeps {
  connect: (endpoint: HidStreamEndpoint) => Promise<HidStreamHandle>;
  /** Connecting failed: the page closes its own window, and the editor then stops the session. */
  onConnectFailed: (error: unknown) => void;
  log?: (message: string, error: unknown) => void;
}

const sameEndpoint = (a: HidStreamEndpoint | null, b: HidStreamEndpoint) =>
  a !== null && a.url === b.url && a.token === b.token;

export class HidStreamLink {
  private readonly deps: HidStreamLinkDeps;
  private endpoint: HidStreamEndpoint | null = null;
  private current: HidStreamHandle | null = null;
  private attempt = 0;
  private ready = false;
  private waiters: (() => void)[] = [];

  constructor(deps: HidStreamLinkDeps) {
    this.deps = deps;
  }

  /** The open stream for the report writers, or null: they use the send commands then. */
  handle(): HidStreamHandle | null {
    return this.current;
  }

  /** Takes the `hidStream` of a configuration message (absent: no stream). */
  follow(endpoint: HidStreamEndpoint | null | undefined): void {
    if (endpoint && sameEndpoint(this.endpoint, endpoint)) return;
    this.drop();
    this.endpoint = endpoint ? { url: endpoint.url, token: endpoint.token } : null;
    if (!endpoint) return this.markReady();
    this.ready = false;
    const attempt = this.attempt;
    this.deps.connect(endpoint).then(
      (handle) => {
        if (attempt !== this.attempt) return handle.close();
        this.current = handle;
        this.markReady();
      },
      (error) => {
        if (attempt !== this.attempt) return;
        (this.deps.log ?? console.error)('[hid-stream] connect failed', error);
        this.deps.onConnectFailed(error);
      },
    );
  }

  /** Resolves once the stream is ready; the engine load waits for it. */
  whenReady(): Promise<void> {
    if (this.ready) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  /** The page goes away: the connection closes. */
  close(): void {
    this.drop();
    this.endpoint = null;
  }

  private drop(): void {
    this.attempt += 1;
    const handle = this.current;
    this.current = null;
    handle?.close();
  }

  private markReady(): void {
    this.ready = true;
    for (const waiter of this.waiters.splice(0)) waiter();
  }
}
