// The page's side of the HID session's loopback stream: one WebSocket to the session's endpoint that proves the
// session token first and then carries one binary frame per report ([0x4B, version 1, kind, length, report]).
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
  createSocket?: (url: string) => StreamSocket;
  now?: () => number;
}

const OPEN = 1;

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

/** Opens the stream; rejects with an error whose message is "hid_stream_connect_failed". No reconnection. */
export function connectHidStream(endpoint: HidStreamEndpoint, deps: HidStreamDeps): Promise<HidStreamHandle> {
  const { perf } = deps;
  const now = deps.now ?? (() => performance.now());
  const create = deps.createSocket ?? ((url: string) => new WebSocket(url) as unknown as StreamSocket);
  return new Promise((resolve, reject) => {
    let socket: StreamSocket;
    try {
      socket = create(endpoint.url);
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
      socket.send(endpoint.token);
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
