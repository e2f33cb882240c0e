import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

import {
  emit,
  emitTo,
  type Event,
  type EventTargetLike,
  InvokeError,
  listen,
  once,
  type UnlistenFn,
  WindowEvent,
} from '../dist/index.js';
import { FakeShell } from './fake-shell.js';

describe('events', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install();
  });
  afterEach(() => shell.uninstall());

  it('registers with the event, the target and the handler callback, and receives emissions', async () => {
    const received: Event<unknown>[] = [];
    await listen('ride-booked', (event) => received.push(event));
    const [call] = shell.callsOf('plugin:event|listen');
    assert.deepEqual(Object.keys(call.args).sort(), ['event', 'handler', 'target']);
    assert.equal(call.args.event, 'ride-booked');
    assert.deepEqual(call.args.target, { kind: 'Any' });
    assert.ok(shell.callbacks.has(call.args.handler));

    await emit('ride-booked', { ride: 7 });
    await emit('ride-booked');
    await shell.settle();
    assert.deepEqual(received, [
      { event: 'ride-booked', id: 0, payload: { ride: 7 } },
      { event: 'ride-booked', id: 0, payload: null },
    ]);
    assert.deepEqual(shell.callsOf('plugin:event|emit').map((c) => c.args), [
      { event: 'ride-booked', payload: { ride: 7 } },
      { event: 'ride-booked' },
    ]);
  });

  it('sends every target form, a label as AnyLabel', async () => {
    const forms: Array<[EventTargetLike, object]> = [
      [{ kind: 'Any' }, { kind: 'Any' }],
      ['main', { kind: 'AnyLabel', label: 'main' }],
      [{ kind: 'AnyLabel', label: 'main' }, { kind: 'AnyLabel', label: 'main' }],
      [{ kind: 'App' }, { kind: 'App' }],
      [{ kind: 'Window', label: 'main' }, { kind: 'Window', label: 'main' }],
      [{ kind: 'Webview', label: 'main' }, { kind: 'Webview', label: 'main' }],
      [{ kind: 'WebviewWindow', label: 'main' }, { kind: 'WebviewWindow', label: 'main' }],
    ];
    for (const [target] of forms) {
      await listen('e', () => {}, { target });
      await emitTo(target, 'e', 1);
    }
    const sent = forms.map(([, wire]) => wire);
    assert.deepEqual(shell.callsOf('plugin:event|listen').map((c) => c.args.target), sent);
    assert.deepEqual(shell.callsOf('plugin:event|emit_to').map((c) => c.args),
      sent.map((target) => ({ target, event: 'e', payload: 1 })));
  });

  it('gives each listener of one delivery its own event object', async () => {
    const seen: Array<[string, Event<unknown>]> = [];
    await listen('e', (event) => seen.push(['first', event]));
    await listen('e', (event) => {
      (event.payload as { n: number }).n = 99;
      seen.push(['second', event]);
    });
    await emit('e', { n: 1 });
    await shell.settle();
    assert.deepEqual(seen.map(([who, event]) => [who, event.id]), [['first', 0], ['second', 1]]);
    assert.notEqual(seen[0][1], seen[1][1]);
  });

  it('unlisten removes the listener on the page and on the native side', async () => {
    const received: unknown[] = [];
    const unlisten = await listen('e', (event) => received.push(event.payload));
    const handler = shell.callsOf('plugin:event|listen')[0].args.handler;
    await emit('e', 1);
    await shell.settle();
    await unlisten();
    await unlisten(); // a second call changes nothing
    await emit('e', 2);
    await shell.settle();
    assert.deepEqual(received, [1]);
    assert.deepEqual(shell.unregisterListenerCalls, [['e', 0]]);
    assert.deepEqual(shell.callsOf('plugin:event|unlisten').map((c) => c.args),
      [{ event: 'e', eventId: 0 }]);
    assert.equal(shell.callbacks.has(handler), false);
    assert.equal(shell.listeners.has('e'), false);
  });

  it('a listener that unlistens itself and a later one during a delivery stops both at once', async () => {
    const calls: string[] = [];
    const unlisteners: Record<string, UnlistenFn> = {};
    unlisteners.a = await listen('e', () => {
      calls.push('a');
      void unlisteners.a();
      void unlisteners.c();
    });
    unlisteners.b = await listen('e', () => calls.push('b'));
    unlisteners.c = await listen('e', () => calls.push('c'));
    await emit('e');
    await emit('e');
    await shell.settle();
    assert.deepEqual(calls, ['a', 'b', 'b']);
    assert.deepEqual([...shell.listeners.get('e')!.keys()], [1]);
  });

  it('a listener that unlistens an earlier one during a delivery', async () => {
    const calls: string[] = [];
    const first = await listen('e', () => calls.push('first'));
    await listen('e', () => {
      calls.push('second');
      void first();
    });
    await emit('e');
    await emit('e');
    await shell.settle();
    assert.deepEqual(calls, ['first', 'second', 'second']);
  });

  it('once handles one emission only, even when two arrive together', async () => {
    const received: unknown[] = [];
    await once('e', (event) => received.push(event.payload));
    shell.emitTo({ kind: 'Any' }, 'e', 1);
    shell.emitTo({ kind: 'Any' }, 'e', 2);
    await shell.settle();
    await emit('e', 3);
    await shell.settle();
    assert.deepEqual(received, [1]);
    assert.equal(shell.callsOf('plugin:event|unlisten').length, 1);
    assert.equal(shell.listeners.has('e'), false);
  });

  it('once removes itself when the emission comes before the registration reply', async () => {
    const received: unknown[] = [];
    const listenNative = shell.handlers.get('plugin:event|listen')!;
    shell.on('plugin:event|listen', async (args, call) => {
      const id = listenNative(args, call);
      shell.emitTo({ kind: 'Any' }, 'e', 'early');
      shell.emitTo({ kind: 'Any' }, 'e', 'early too');
      await shell.turns();
      return id;
    });
    const unlisten = await once('e', (event) => received.push(event.payload));
    await shell.settle();
    await emit('e', 'later');
    await shell.settle();
    assert.deepEqual(received, ['early']);
    assert.equal(shell.callsOf('plugin:event|unlisten').length, 1);
    assert.equal(shell.listeners.has('e'), false);
    await unlisten();
    assert.equal(shell.callsOf('plugin:event|unlisten').length, 1);
  });

  it('a handler that throws is reported and the others still run', async () => {
    const reported: unknown[] = [];
    (globalThis as any).reportError = (error: unknown) => reported.push(error);
    try {
      const calls: string[] = [];
      await listen('e', () => {
        throw new Error('listener failed');
      });
      await listen('e', () => calls.push('second'));
      await emit('e');
      await shell.settle();
      assert.deepEqual(calls, ['second']);
      assert.deepEqual(reported.map((error) => (error as Error).message), ['listener failed']);
    } finally {
      delete (globalThis as any).reportError;
    }
  });

  it('a refused registration rejects with the text and frees its callback', async () => {
    await assert.rejects(listen('bad name', () => {}), (error: unknown) => {
      assert.ok(error instanceof InvokeError);
      assert.equal(error.message, 'invalid args `event` for command `listen`: Event name must ' +
        'include only alphanumeric characters, `-`, `/`, `:` and `_`.');
      return true;
    });
    await shell.settle();
    assert.equal(shell.callbacks.size, 0);
  });

  it('window events reach Any, Window and WebviewWindow listeners with typed payloads', async () => {
    const received: string[] = [];
    const targets: EventTargetLike[] = [
      { kind: 'Any' },
      { kind: 'Window', label: 'main' },
      { kind: 'WebviewWindow', label: 'main' },
      'main',
      { kind: 'Window', label: 'other' },
    ];
    for (const target of targets) {
      await listen(WindowEvent.Resize, (event) => {
        const { width, height } = event.payload;
        received.push(`${JSON.stringify(target)} ${width}x${height}`);
      }, { target });
    }
    shell.emitWindowEvent(WindowEvent.Resize, { width: 2400, height: 1600 });
    await shell.settle();
    assert.deepEqual(received, [
      '{"kind":"Any"} 2400x1600',
      '{"kind":"Window","label":"main"} 2400x1600',
      '{"kind":"WebviewWindow","label":"main"} 2400x1600',
    ]);
  });

  it('names the window events under the reserved prefix', () => {
    assert.deepEqual(Object.values(WindowEvent), [
      'resize', 'move', 'close-requested', 'destroyed', 'focus', 'blur', 'scale-change',
      'theme-changed', 'drag-enter', 'drag-over', 'drag-drop', 'drag-leave', 'window-created',
      'webview-created',
    ].map((suffix) => `halvenor://${suffix}`));
  });
});
