import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

import { Channel, invoke } from '../dist/index.js';
import { FakeShell, type NativeChannel } from './fake-shell.js';

const STREAM = 'plugin:menu|new';

describe('Channel', () => {
  let shell: FakeShell;
  let native: NativeChannel | undefined;
  beforeEach(() => {
    shell = new FakeShell().install();
    native = undefined;
    // A command that takes a channel argument and keeps it.
    shell.on(STREAM, (args) => {
      native = shell.channel(args.handler);
      return null;
    });
  });
  afterEach(() => shell.uninstall());

  async function open<T>(channel: Channel<T>): Promise<NativeChannel> {
    await invoke(STREAM, { handler: channel });
    assert.ok(native, 'the command did not receive the channel');
    return native;
  }

  it('travels inside a payload as its channel id', async () => {
    const channel = new Channel();
    await invoke(STREAM, { handler: channel, nested: [channel] });
    assert.deepEqual(shell.calls[0].args, {
      handler: `__CHANNEL__:${channel.id}`,
      nested: [`__CHANNEL__:${channel.id}`],
    });
    assert.ok(shell.callbacks.has(channel.id));
  });

  it('delivers in index order when a parked message arrives after later ones and the end', async () => {
    const received: unknown[] = [];
    let closedWith: unknown[] | undefined;
    const channel = new Channel<unknown>((message) => received.push(message));
    channel.onclose = () => (closedWith = [...received]);
    const stream = await open(channel);

    const large = { text: 'x'.repeat(9000) };
    stream.send('first');
    stream.send(large); // parked: the page fetches it with a second round trip
    stream.send(new Uint8Array([1, 2, 3]));
    stream.send('last');
    stream.end();
    await shell.settle();

    assert.equal(received.length, 4);
    assert.equal(received[0], 'first');
    assert.deepEqual(received[1], large);
    assert.deepEqual(new Uint8Array(received[2] as ArrayBuffer), new Uint8Array([1, 2, 3]));
    assert.equal(received[3], 'last');
    assert.deepEqual(closedWith, received);
    assert.equal(channel.closed, true);
    assert.equal(shell.callbacks.has(channel.id), false);
    // The parked body was fetched once, with its data id in the header.
    assert.deepEqual(shell.callsOf('plugin:__HALVENOR_CHANNEL__|fetch').map((c) => c.headers),
      [{ 'Halvenor-Channel-Id': '0' }]);
  });

  // Raw deliveries in the order they reach the page: messages by index and
  // the end marker counting them.
  const orders: Array<[string, Array<{ index: number; message?: string; end?: true }>]> = [
    ['reversed, end first', [
      { end: true, index: 3 }, { index: 2, message: 'c' }, { index: 1, message: 'b' },
      { index: 0, message: 'a' },
    ]],
    ['shuffled, end in the middle', [
      { index: 1, message: 'b' }, { end: true, index: 3 }, { index: 0, message: 'a' },
      { index: 2, message: 'c' },
    ]],
    ['with a repeated index', [
      { index: 0, message: 'a' }, { index: 2, message: 'c' }, { index: 2, message: 'C' },
      { index: 0, message: 'A' }, { index: 1, message: 'b' }, { end: true, index: 3 },
    ]],
  ];
  for (const [name, deliveries] of orders) {
    it(`holds early messages back: ${name}`, () => {
      const received: string[] = [];
      const channel = new Channel<string>((message) => received.push(message));
      for (const [step, data] of deliveries.entries()) {
        assert.equal(channel.closed, false, `closed before delivery ${step}`);
        shell.page.runCallback(channel.id, data);
      }
      assert.deepEqual(received, ['a', 'b', 'c']);
      assert.equal(channel.closed, true);
      assert.equal(shell.callbacks.has(channel.id), false);
    });
  }

  it('closes on an end marker with index 0 and ignores what comes after', () => {
    const received: unknown[] = [];
    const channel = new Channel((message) => received.push(message));
    shell.page.runCallback(channel.id, { end: true, index: 0 });
    assert.equal(channel.closed, true);
    shell.page.runCallback(channel.id, { index: 0, message: 'late' });
    assert.deepEqual(received, []);
    assert.deepEqual(shell.unknownCallbacks, [channel.id]);
  });

  it('keeps messages for a handler set later, in order', () => {
    const channel = new Channel<string>();
    shell.page.runCallback(channel.id, { index: 1, message: 'b' });
    shell.page.runCallback(channel.id, { index: 0, message: 'a' });
    shell.page.runCallback(channel.id, { end: true, index: 2 });
    const received: string[] = [];
    channel.onmessage = (message) => received.push(message);
    assert.deepEqual(received, ['a', 'b']);
  });

  it('goes on delivering after a handler throws, and reports the error', () => {
    const reported: unknown[] = [];
    (globalThis as any).reportError = (error: unknown) => reported.push(error);
    try {
      const received: string[] = [];
      const channel = new Channel<string>((message) => {
        received.push(message);
        if (message === 'a') throw new Error('handler failed');
      });
      shell.page.runCallback(channel.id, { index: 1, message: 'b' });
      shell.page.runCallback(channel.id, { index: 0, message: 'a' });
      assert.deepEqual(received, ['a', 'b']);
      assert.deepEqual(reported.map((error) => (error as Error).message), ['handler failed']);
    } finally {
      delete (globalThis as any).reportError;
    }
  });

  it('stops at once when its handler closes it', () => {
    const received: string[] = [];
    const channel = new Channel<string>((message) => {
      received.push(message);
      channel.close();
    });
    shell.page.runCallback(channel.id, { index: 1, message: 'b' });
    shell.page.runCallback(channel.id, { index: 0, message: 'a' });
    assert.deepEqual(received, ['a']);
    assert.equal(shell.callbacks.has(channel.id), false);
  });
});
