// The invoke key never reaches page code: not through hooks on the page's
// prototypes and globals, not through a payload's own methods and getters,
// and not through any object the page can reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeKey, makePage, names, response, settled } from './harness.mjs';

// Installed by the page after the bridge's scripts ran: every hook records
// what it is handed (its receiver and arguments) in window.__seen.
const hooks = `
  window.__seen = [];
  const seen = window.__seen;
  const record = (...items) => { seen.push(items); };
  const watched = [${JSON.stringify(names.invoke_key_header)}, ${JSON.stringify(names.callback_header)},
    ${JSON.stringify(names.error_header)}, ${JSON.stringify(names.invoke_key_field)},
    ${JSON.stringify(names.channel_id_header)}, 'Content-Type', 'headers', 'body', 'method', 'options',
    'payload', 'cmd', 'callback', 'error', 'customProtocolIpcBlocked', 'toJSON', 'cache', 'credentials',
    'integrity', 'keepalive', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal',
    'window', Symbol.iterator, Symbol.toPrimitive];
  for (const name of watched) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { record('get', name, this); return undefined; },
      set(value) { record('set', name, this, value); },
    });
  }
  const wrap = (owner, name) => {
    const original = owner[name];
    owner[name] = function (...args) { record('call', name, this, args); return original.apply(this, args); };
  };
  wrap(JSON, 'stringify');
  wrap(JSON, 'parse');
  wrap(Object, 'assign');
  wrap(Object, 'keys');
  wrap(Object, 'fromEntries');
  wrap(Array, 'from');
  wrap(String.prototype, 'toLowerCase');
  wrap(Array.prototype, Symbol.iterator);
  wrap(Promise.prototype, 'then');
  for (const type of [Map, Uint8Array, ArrayBuffer, Object, Array]) {
    Object.defineProperty(type, Symbol.hasInstance, {
      value(item) { record('instanceof', type.name, item); return Function.prototype[Symbol.hasInstance].call(this, item); },
    });
  }
  window.fetch = (...args) => { record('page fetch', args); return new Promise(() => {}); };
  window.webkit.messageHandlers.ipc.postMessage = (...args) => record('page postMessage', args);
`;

// A payload and options full of the page's own code.
const call = (command) => `window[${JSON.stringify(names.bridge_object)}].invoke(${JSON.stringify(command)}, {
    plain: { toJSON() { window.__seen.push(['toJSON', this, [...arguments]]); return 1; } },
    get lazy() { window.__seen.push(['getter', this]); return 2; },
    own: { [${JSON.stringify(names.to_ipc_method)}]() { window.__seen.push(['toIpc', this, [...arguments]]); return 3; } },
    map: new Map([['k', 'v']]),
  }, { headers: { get 'X-Page'() { window.__seen.push(['header getter', this]); return 'v'; } } })`;

// Does the value hold the key anywhere within a few levels? Reads data
// properties only, so that no getter runs.
function holdsKey(value, depth = 0, seen = new Set()) {
  if (typeof value === 'string') return value.includes(invokeKey);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  if (depth > 6 || seen.has(value)) return false;
  seen.add(value);
  for (const key of Reflect.ownKeys(value)) {
    const field = Object.getOwnPropertyDescriptor(value, key);
    if (field && 'value' in field && holdsKey(field.value, depth + 1, seen)) return true;
  }
  return false;
}

test('no hook, payload method or reachable object of the page ever sees the invoke key', async () => {
  const page = makePage();
  page.run(hooks);
  // Over the custom scheme: answered, so the reply path runs too.
  page.run(call('plugin:ride|book'));
  assert.equal(page.fetches.length, 1);
  assert.equal(page.fetches[0].headers[names.invoke_key_header], invokeKey);
  page.fetches[0].resolve(response('ok', 'application/json', '{"ok":1}'));
  await settled();
  // Then the scheme fails and the call and a later one go over the message
  // interface.
  page.run(call('plugin:ride|cancel'));
  page.fetches[1].reject(new TypeError('blocked'));
  await settled();
  page.run(call('plugin:ride|status'));
  page.bridge[names.document_token_field] = 'document-1';
  assert.equal(page.posted.length, 2);
  for (const message of page.posted) assert.ok(message.includes(invokeKey));

  const seen = page.run('window.__seen');
  // The page's code did run (its own methods and getters, at least), and
  // none of it was handed the key.
  assert.ok(seen.some((entry) => entry[0] === 'toIpc'), 'the page\'s serialise method ran');
  for (const entry of seen) {
    assert.equal(entry[0] === 'page fetch' || entry[0] === 'page postMessage', false,
      `the page's replacement was called: ${entry[0]}`);
    assert.equal(holdsKey(entry), false, `the page saw the key: ${String(entry[0])} ${String(entry[1])}`);
  }
  const reachable = page.run(`[window, window[${JSON.stringify(names.bridge_object)}], window.ipc,
    window[${JSON.stringify(names.listeners_object)}]]`);
  assert.equal(holdsKey(reachable), false, 'an object the page can reach holds the key');
});
