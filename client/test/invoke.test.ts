import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

import {
  app,
  Channel,
  invoke,
  InvokeError,
  isHalvenorShell,
  listen,
  metadata,
  NotInShellError,
} from '../dist/index.js';
import { FakeShell, NativeError } from './fake-shell.js';

describe('invoke', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install();
  });
  afterEach(() => shell.uninstall());

  it('resolves with the result and sends the payload and headers as given', async () => {
    shell.on('plugin:path|join', (args) => args.paths.join('/'));
    const joined = await invoke<string>('plugin:path|join', { paths: ['a', 'b'] }, {
      headers: { 'X-Trace': '7' },
    });
    assert.equal(joined, 'a/b');
    assert.deepEqual(shell.calls, [
      { cmd: 'plugin:path|join', args: { paths: ['a', 'b'] }, headers: { 'X-Trace': '7' } },
    ]);
  });

  it('sends an empty object without a payload and bytes as bytes', async () => {
    await invoke('plugin:app|name');
    await invoke('plugin:app|name', new Uint8Array([1, 2, 255]));
    assert.deepEqual(shell.calls.map((call) => call.args), [{}, new Uint8Array([1, 2, 255])]);
  });

  it('leaves no callback registered once a call has settled either way', async () => {
    shell.on('plugin:app|version', () => {
      throw new NativeError('boom');
    });
    await invoke('plugin:app|name');
    await assert.rejects(invoke('plugin:app|version'));
    await shell.settle();
    assert.equal(shell.callbacks.size, 0);
  });

  // The failure texts of the bridge, the authorization and the families
  // reach the caller character for character, and the kind names the
  // refusals the bridge itself makes.
  const failures: Array<[string, string, string]> = [
    ['plugin:window|set_title', 'Command plugin:window|set_title not allowed by ACL', 'not-allowed'],
    ['plugin:tray|new', 'plugin tray not found', 'plugin-not-found'],
    ['plugin:window|activity_name', 'Command activity_name not found', 'command-not-found'],
    ['plugin:window|inner_size',
      'invalid args `label` for command `inner_size`: invalid type: integer `5`, expected a string',
      'invalid-args'],
    ['plugin:window|inner_size', 'window not found', 'other'],
    ['plugin:resources|close', 'The resource id 4294967295 is invalid.', 'other'],
    ['plugin:path|dirname', 'path does not have a parent\n"quoted" \\ ünïcödé ✓', 'other'],
    ['plugin:app|name', '', 'other'],
  ];
  for (const [cmd, text, kind] of failures) {
    it(`rejects with the exact text ${JSON.stringify(text)}`, async () => {
      shell.on(cmd, () => {
        throw new NativeError(text);
      });
      const error = await invoke(cmd).then(
        () => assert.fail('the call succeeded'),
        (failure: unknown) => failure,
      );
      assert.ok(error instanceof InvokeError);
      assert.ok(error instanceof Error);
      assert.equal(error.message, text);
      assert.equal(error.raw, text);
      assert.equal(error.command, cmd);
      assert.equal(error.kind, kind);
    });
  }

  it('refuses a command that is not granted with the authorization text', async () => {
    await assert.rejects(invoke('plugin:window|set_title', { title: 'x' }), {
      name: 'InvokeError',
      message: 'Command plugin:window|set_title not allowed by ACL',
      kind: 'not-allowed',
    });
  });

  it('keeps a failure value that is not a text in raw', async () => {
    const raw = { code: 3 };
    const bridge = (globalThis as any).__HALVENOR_BRIDGE__;
    const page = Object.create(bridge, { invoke: { value: () => Promise.reject(raw) } });
    Object.defineProperty(globalThis, '__HALVENOR_BRIDGE__', { value: page, configurable: true });
    await assert.rejects(invoke('plugin:app|name'), (error: InvokeError) => {
      assert.equal(error.raw, raw);
      assert.equal(error.message, '{"code":3}');
      assert.equal(error.kind, 'other');
      return true;
    });
  });

  it('reads the labels of the page', () => {
    assert.deepEqual(metadata(), {
      currentWindow: { label: 'main' },
      currentWebview: { label: 'main' },
    });
  });
});

describe('outside the desktop client', () => {
  const cases: Array<[string, () => void]> = [
    ['neither the flag nor the bridge', () => {}],
    ['a bridge without the flag', () => {
      Object.defineProperty(globalThis, '__HALVENOR_BRIDGE__', {
        value: { invoke: () => Promise.resolve(1) },
        configurable: true,
      });
    }],
    ['the flag without a bridge', () => {
      Object.defineProperty(globalThis, 'isHalvenorShell', { value: true, configurable: true });
    }],
  ];
  for (const [name, setUp] of cases) {
    it(`fails clearly with ${name}`, async () => {
      setUp();
      try {
        assert.equal(isHalvenorShell(), false);
        for (const attempt of [
          () => invoke('plugin:app|name'),
          () => app.name(),
          () => listen('x', () => {}),
        ]) {
          await assert.rejects(attempt(), (error: unknown) => {
            assert.ok(error instanceof NotInShellError);
            assert.match((error as Error).message, /not running inside the Halvenor desktop client/);
            return true;
          });
        }
        assert.throws(() => new Channel(), NotInShellError);
      } finally {
        delete (globalThis as any).__HALVENOR_BRIDGE__;
        delete (globalThis as any).isHalvenorShell;
      }
    });
  }
});
