import { describe, expect, it, vi } from 'vitest';
import { connectHidStream, type HidStreamHandle, type StreamPerf, type StreamSocket } from './hidStream';
import { HidStreamLink } from './hidStreamLink';
import { KeyboardReportBuilder } from './keyboardReport';
import { MouseReportBuilder } from './mouseReport';
import { createReportWriters } from './reportWriters';

// A socket the test opens, fails and closes by hand; it keeps what was sent.
class FakeSocket implements StreamSocket {
  readyState = 0;
  bufferedAmount = 0;
  binaryType = 'blob';
  onopen: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  sent: (string | number[])[] = [];
  closes = 0;
  protocol = '';
  constructor(
    readonly url: string,
    readonly protocols: string[] = [],
  ) {}
  send(data: string | Uint8Array) {
    this.sent.push(typeof data === 'string' ? data : [...data]);
  }
  close() {
    this.closes += 1;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  fail() {
    this.onerror?.({});
    this.readyState = 3;
    this.onclose?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

function recordingPerf(on = true) {
  const counts = new Map<string, number>();
  const samples: [string, number][] = [];
  const perf: StreamPerf = {
    active: () => on,
    count: (name) => void counts.set(name, (counts.get(name) ?? 0) + 1),
    sample: (name, ms) => void samples.push([name, ms]),
  };
  return { perf, counts, samples };
}

function connect(on = true, retryDelaysMs: number[] = []) {
  const sockets: FakeSocket[] = [];
  const waits: number[] = [];
  const recorded = recordingPerf(on);
  let clock = 0;
  const promise = connectHidStream(
    { url: 'ws://127.0.0.1:4321/hid', token: 'tok-1' },
    {
      perf: recorded.perf,
      createSocket: (url, protocols) => {
        const socket = new FakeSocket(url, protocols);
        sockets.push(socket);
        return socket;
      },
      now: () => (clock += 0.25),
      retryDelaysMs,
      wait: (ms, then) => {
        waits.push(ms);
        then();
      },
    },
  );
  return { promise, socket: sockets[0], sockets, waits, ...recorded };
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('HID stream client', () => {
  it('sends the token first, then one binary frame per report', async () => {
    const { promise, socket } = connect();
    expect(socket.url).toBe('ws://127.0.0.1:4321/hid');
    expect(socket.binaryType).toBe('arraybuffer');
    socket.open();
    const handle = await promise;
    handle.send('mouse', [1, 2, 3, 4, 0]);
    handle.send('keyboard', [2, 0, 4, 0, 0, 0, 0, 0]);
    expect(socket.sent).toEqual(['tok-1', [0x4b, 1, 2, 5, 1, 2, 3, 4, 0], [0x4b, 1, 1, 8, 2, 0, 4, 0, 0, 0, 0, 0]]);
  });

  it('proves the token in the upgrade request and sends it no more once the server answered "tovix-hid"', async () => {
    const { promise, socket } = connect();
    expect(socket.protocols).toEqual(['tovix-hid', 'tovix-token.tok-1']);
    socket.protocol = 'tovix-hid';
    socket.open();
    (await promise).send('mouse', [1, 2, 3, 4, 0]);
    expect(socket.sent).toEqual([[0x4b, 1, 2, 5, 1, 2, 3, 4, 0]]);
  });

  it('tries again when a socket ends before it opened, and fails only once every attempt did', async () => {
    const retried = connect(true, [50, 100]);
    retried.sockets[0].fail();
    await nextTurn();
    retried.sockets[1].drop();
    await nextTurn();
    expect(retried.waits).toEqual([50, 100]);
    retried.sockets[2].open();
    await expect(retried.promise).resolves.toBeDefined();
    expect(retried.sockets).toHaveLength(3);

    const failing = connect(true, [50, 100]);
    failing.sockets[0].fail();
    await nextTurn();
    failing.sockets[1].fail();
    await nextTurn();
    failing.sockets[2].drop();
    await expect(failing.promise).rejects.toThrow('hid_stream_connect_failed');
    expect(failing.sockets.every((s) => s.closes > 0)).toBe(true);
  });

  it('refuses a wrong length before the connection state, and sends nothing', async () => {
    const { promise, socket } = connect();
    socket.open();
    const handle = await promise;
    expect(() => handle.send('keyboard', [0, 0, 0, 0, 0, 0, 0])).toThrow('hid_stream_bad_report_len');
    socket.drop();
    expect(() => handle.send('keyboard', [0, 0, 0, 0, 0, 0, 0])).toThrow('hid_stream_bad_report_len');
    expect(() => handle.send('pen', [0, 0, 0, 0, 0])).toThrow('hid_stream_not_connected');
    expect(socket.sent).toEqual(['tok-1']);
  });

  it.each([
    ['an error before opening', (s: FakeSocket) => s.fail()],
    ['a close before opening', (s: FakeSocket) => s.drop()],
  ])('%s rejects with hid_stream_connect_failed and closes the socket', async (_, end) => {
    const { promise, socket, counts } = connect();
    end(socket);
    await expect(promise).rejects.toThrow('hid_stream_connect_failed');
    expect(socket.closes).toBeGreaterThan(0);
    expect(counts.has('stream.close.unexpected')).toBe(false);
  });

  it('counts a close it did not ask for, and not its own', async () => {
    const first = connect();
    first.socket.open();
    await first.promise;
    first.socket.drop();
    expect(first.counts.get('stream.close.unexpected')).toBe(1);

    const second = connect();
    second.socket.open();
    (await second.promise).close();
    second.socket.drop();
    expect(second.counts.has('stream.close.unexpected')).toBe(false);
    expect(second.socket.closes).toBe(1);
  });

  it('records the buffered amount around each send and the send time while the sampler is on', async () => {
    const { promise, socket, counts, samples } = connect();
    socket.open();
    const handle = await promise;
    socket.bufferedAmount = 9;
    handle.send('pen', [2, 0, 0x40, 0, 0x40]);
    expect(Object.fromEntries(counts)).toEqual({
      'stream.bufferedAmount.before': 1,
      'stream.bufferedAmount.before.nonzero': 1,
      'stream.bufferedAmount.after': 1,
      'stream.bufferedAmount.after.nonzero': 1,
      'stream.frame.write': 1,
    });
    expect(samples).toEqual([
      ['stream.bufferedAmount.before.bytes', 9],
      ['stream.bufferedAmount.after.bytes', 9],
      ['stream.frame.write.ms', 0.25],
    ]);
  });

  it('records nothing while the sampler is off', async () => {
    const { promise, socket, counts, samples } = connect(false);
    socket.open();
    (await promise).send('pen', [0, 0, 0, 0, 0]);
    expect(counts.size + samples.length).toBe(0);
    expect(socket.sent).toHaveLength(2);
  });
});

// A connect whose attempts the test settles by hand.
function manualConnect() {
  const attempts: {
    endpoint: { url: string; token: string };
    resolve: (h: HidStreamHandle) => void;
    reject: (e: unknown) => void;
  }[] = [];
  const connect = (endpoint: { url: string; token: string }) =>
    new Promise<HidStreamHandle>((resolve, reject) => attempts.push({ endpoint, resolve, reject }));
  return { connect, attempts };
}
const fakeHandle = () => ({ send: vi.fn(), close: vi.fn() });
const settled = async (promise: Promise<unknown>) => {
  let done = false;
  void promise.then(() => (done = true));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
};

describe('HID stream link', () => {
  it('connects once per endpoint, is ready once connected, and reconnects when the token changes', async () => {
    const { connect, attempts } = manualConnect();
    const link = new HidStreamLink({ connect, onConnectFailed: vi.fn() });
    link.follow({ url: 'ws://a/hid', token: 't1' });
    link.follow({ url: 'ws://a/hid', token: 't1' });
    expect(attempts).toHaveLength(1);
    expect(await settled(link.whenReady())).toBe(false);
    const first = fakeHandle();
    attempts[0].resolve(first);
    expect(await settled(link.whenReady())).toBe(true);
    expect(link.handle()).toBe(first);

    link.follow({ url: 'ws://a/hid', token: 't2' });
    expect(first.close).toHaveBeenCalledTimes(1);
    expect(link.handle()).toBeNull();
    expect(await settled(link.whenReady())).toBe(false);
    expect(attempts).toHaveLength(2);
  });

  it('without an endpoint it is ready at once and the writers use the commands', async () => {
    const link = new HidStreamLink({ connect: vi.fn(), onConnectFailed: vi.fn() });
    link.follow(undefined);
    expect(await settled(link.whenReady())).toBe(true);
    expect(link.handle()).toBeNull();
  });

  it('closes an attempt that succeeds after it was overtaken, and ignores its failure', async () => {
    const { connect, attempts } = manualConnect();
    const failed = vi.fn();
    const link = new HidStreamLink({ connect, onConnectFailed: failed, log: vi.fn() });
    link.follow({ url: 'ws://a/hid', token: 't1' });
    link.follow({ url: 'ws://b/hid', token: 't1' });
    link.follow({ url: 'ws://c/hid', token: 't1' });
    const late = fakeHandle();
    attempts[0].resolve(late);
    attempts[1].reject(new Error('hid_stream_connect_failed'));
    await settled(Promise.resolve());
    expect(late.close).toHaveBeenCalledTimes(1);
    expect(failed).not.toHaveBeenCalled();
    expect(link.handle()).toBeNull();
  });

  it('a failed connection is logged and reported; closing the page closes the stream', async () => {
    const { connect, attempts } = manualConnect();
    const failed = vi.fn();
    const log = vi.fn();
    const link = new HidStreamLink({ connect, onConnectFailed: failed, log });
    link.follow({ url: 'ws://a/hid', token: 't1' });
    const error = new Error('hid_stream_connect_failed');
    attempts[0].reject(error);
    await settled(Promise.resolve());
    expect(log).toHaveBeenCalledWith('[hid-stream] connect failed', error);
    expect(failed).toHaveBeenCalledWith(error);

    link.follow({ url: 'ws://a/hid', token: 't2' });
    const handle = fakeHandle();
    attempts[1].resolve(handle);
    await settled(Promise.resolve());
    link.close();
    expect(handle.close).toHaveBeenCalledTimes(1);
    expect(link.handle()).toBeNull();
  });
});

describe('report writers', () => {
  function writers(channels: string[], handle: ReturnType<typeof fakeHandle> | null) {
    const commands = {
      key: vi.fn(() => Promise.reject('session_not_running')),
      mouse: vi.fn(() => Promise.resolve(null)),
      touch: vi.fn(() => Promise.resolve(null)),
      pen: vi.fn(() => Promise.resolve(null)),
    };
    return { commands, w: createReportWriters({ stream: () => handle, channels: () => channels, commands }) };
  }

  it('go through the stream when it is open, and swallow what it throws', () => {
    const handle = fakeHandle();
    handle.send.mockImplementation(() => {
      throw new Error('hid_stream_not_connected');
    });
    const { w, commands } = writers(['pad', 'keyboard', 'mouse'], handle);
    expect(() => {
      w.keyboard([0, 0, 4, 0, 0, 0, 0, 0]);
      w.mouse([1, 0, 0, 0, 0]);
      w.touch(new Array(11).fill(0));
      w.pen([2, 0, 0, 0, 0]);
    }).not.toThrow();
    expect(handle.send.mock.calls.map(([kind]) => kind)).toEqual(['keyboard', 'mouse', 'touch', 'pen']);
    expect(Object.values(commands).every((c) => c.mock.calls.length === 0)).toBe(true);
  });

  it('use the send commands without a stream, and ignore a rejection', async () => {
    const { w, commands } = writers(['keyboard', 'mouse'], null);
    w.keyboard([0, 0, 4, 0, 0, 0, 0, 0]);
    w.touch(new Array(11).fill(1));
    await settled(Promise.resolve());
    expect(commands.key).toHaveBeenCalledWith([0, 0, 4, 0, 0, 0, 0, 0]);
    expect(commands.touch).toHaveBeenCalledWith(new Array(11).fill(1));
  });

  it('write keyboard and mouse reports only for a profile with that channel; touch and pen always', () => {
    const handle = fakeHandle();
    const { w } = writers(['pad'], handle);
    w.keyboard([0, 0, 4, 0, 0, 0, 0, 0]);
    w.mouse([1, 0, 0, 0, 0]);
    w.flushKeyboard(new KeyboardReportBuilder());
    w.flushMouse(new MouseReportBuilder());
    w.touch(new Array(11).fill(0));
    w.pen([0, 0, 0, 0, 0]);
    expect(handle.send.mock.calls.map(([kind]) => kind)).toEqual(['touch', 'pen']);
  });

  it('flushes write the all-zero report and empty the builder', () => {
    const handle = fakeHandle();
    const { w } = writers(['keyboard', 'mouse'], handle);
    const keys = new KeyboardReportBuilder();
    keys.keyDown(4);
    const mouse = new MouseReportBuilder();
    mouse.buttonDown(0);
    w.flushKeyboard(keys);
    w.flushMouse(mouse);
    expect(handle.send.mock.calls).toEqual([
      ['keyboard', [0, 0, 0, 0, 0, 0, 0, 0]],
      ['mouse', [0, 0, 0, 0, 0]],
    ]);
    expect(keys.keyUp(4)).toBeNull();
    expect(mouse.buttonUp(0)).toBeNull();
  });
});
