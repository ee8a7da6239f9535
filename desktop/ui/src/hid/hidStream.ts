// The page's side of the HID session's loopback stream: one WebSocket to the session's endpoint that proves the
// session token in its upgrade request (the subprotocols "tovix-hid" and "tovix-token." + token; the server answers
// "tovix-hid") and then carries one binary frame per report ([0x4B, version 1, kind, length, report]). A socket
// that ends before it opened is tried again a few times: under a crowd of other local connections the server may
// close one before its request was read, and giving up would end the run.
// The stream server checks the same kind and length pairs; a wrong report never leaves the page.

export type StreamKind = 'keyboard' | 'mouse' | 'touch' | 'pen';

export const streamKinds: Record<StreamKind, { byte: number; length: number }> = {
  keyboard: { byte: 1, length: 8 },
  mouse: { byte: 2, length: 5 },
  touch: { byte: 3, length: 11 },
  pen: { byte: 4, length: 5 },
};

const frameMagic = 0x4b;
const frameVersion = 0x01;

/** The endpoint a HID session start answers with (`stream`). */
export interface HidStreamEndpoint {
  url: string;
  token: string;
}

export interface HidStreamHandle {
  /** Sends one report now; throws "hid_stream_bad_report_len" or "hid_stream_not_connected". */
  send(kind: StreamKind, report: readonly number[]): void;
  close(): void;
}

/** What of a browser WebSocket the stream uses. */
export interface StreamSocket {
  readonly readyState: number;
  readonly bufferedAmount: number;
  binaryType: string;
  /** The subprotocol the server answered with. */
  readonly protocol?: string;
  onopen: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  send(data: string | Uint8Array): void;
  close(): void;
}

/** The runtime perf sampler's part that the stream records into. */
export interface StreamPerf {
  active(): boolean;
  count(name: string): void;
  sample(name: string, ms: number): void;
}

export interface HidStreamDeps {
  perf: StreamPerf;
  createSocket?: (url: string, protocols: string[]) => StreamSocket;
  now?: () => number;
  /** The pauses before each further attempt after a socket that ended before it opened. */
  retryDelaysMs?: readonly number[];
  wait?: (ms: number, then: () => void) => void;
}

const OPEN = 1;

/** The protocol the stream server's answer names when the upgrade request carried the token. */
export const streamProtocol = 'tovix-hid';
const defaultRetryDelaysMs = [50, 100, 200, 400, 800];

/** One frame: the four header bytes, then the report. Throws "hid_stream_bad_report_len" for a wrong length. */
export function buildStreamFrame(kind: StreamKind, report: readonly number[]): Uint8Array {
  const entry = Object.hasOwn(streamKinds, kind) ? streamKinds[kind] : undefined;
  if (!entry || report.length !== entry.length) throw new Error('hid_stream_bad_report_len');
  const frame = new Uint8Array(4 + entry.length);
  frame[0] = frameMagic;
  frame[1] = frameVersion;
  frame[2] = entry.byte;
  frame[3] = entry.length;
  frame.set(report, 4);
  return frame;
}

function recordBuffered(perf: StreamPerf, socket: StreamSocket, when: 'before' | 'after'): void {
  const name = `stream.bufferedAmount.${when}`;
  const amount = socket.bufferedAmount;
  perf.count(name);
  if (amount > 0) perf.count(`${name}.nonzero`);
  perf.sample(`${name}.bytes`, amount);
}

/**
 * Opens the stream; rejects with an error whose message is "hid_stream_connect_failed" once every attempt ended
 * before its socket opened. An open stream that closes later is not reconnected.
 */
export function connectHidStream(endpoint: HidStreamEndpoint, deps: HidStreamDeps): Promise<HidStreamHandle> {
  const delays = deps.retryDelaysMs ?? defaultRetryDelaysMs;
  const wait = deps.wait ?? ((ms: number, then: () => void) => void setTimeout(then, ms));
  return new Promise((resolve, reject) => {
    const attempt = (tried: number) =>
      openHidStream(endpoint, deps).then(resolve, (error) => {
        if (tried >= delays.length) return reject(error);
        wait(delays[tried], () => attempt(tried + 1));
      });
    attempt(0);
  });
}

function openHidStream(endpoint: HidStreamEndpoint, deps: HidStreamDeps): Promise<HidStreamHandle> {
  const { perf } = deps;
  const now = deps.now ?? (() => performance.now());
  const create =
    deps.createSocket ??
    ((url: string, protocols: string[]) => new WebSocket(url, protocols) as unknown as StreamSocket);
  return new Promise((resolve, reject) => {
    let socket: StreamSocket;
    try {
      socket = create(endpoint.url, [streamProtocol, `tovix-token.${endpoint.token}`]);
    } catch {
      reject(new Error('hid_stream_connect_failed'));
      return;
    }
    socket.binaryType = 'arraybuffer';
    let closedLocally = false;
    let opened = false;

    const handle: HidStreamHandle = {
      send(kind, report) {
        const frame = buildStreamFrame(kind, report);
        if (socket.readyState !== OPEN) throw new Error('hid_stream_not_connected');
        if (!perf.active()) {
          socket.send(frame);
          return;
        }
        recordBuffered(perf, socket, 'before');
        const start = now();
        socket.send(frame);
        const took = now() - start;
        recordBuffered(perf, socket, 'after');
        perf.count('stream.frame.write');
        perf.sample('stream.frame.write.ms', took);
      },
      close() {
        closedLocally = true;
        socket.close();
      },
    };

    const fail = () => {
      closedLocally = true;
      try {
        socket.close();
      } catch {
        // Already gone.
      }
      reject(new Error('hid_stream_connect_failed'));
    };

    socket.onopen = () => {
      opened = true;
      // A server that took the socket without the proof (the older form) is shown the token first.
      if (socket.protocol !== streamProtocol) socket.send(endpoint.token);
      resolve(handle);
    };
    socket.onerror = () => {
      if (!opened) fail();
    };
    socket.onclose = () => {
      // A socket that closes before it opened (without an error first) must not leave the caller waiting.
      if (!opened) return fail();
      if (!closedLocally) perf.count('stream.close.unexpected');
    };
  });
}
