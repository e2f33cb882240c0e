// The transport and the callback registry, as a page sees them: what a call
// sends, how its promise settles, and the switch to the message interface
// when the custom scheme fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeKey, makePage, names, response, settled } from './harness.mjs';

const keyHeader = names.invoke_key_header;
const callbackHeader = names.callback_header;
const errorHeader = names.error_header;

test('a call over the custom scheme sends the bridge headers, overriding the caller\'s', async () => {
  const page = makePage();
  const result = page.run(`window[${JSON.stringify(names.bridge_object)}].invoke('plugin:ride|book', { seats: 2 }, {
      headers: { 'X-Trip': 7, 'halvenor-invoke-key': 'forged', 'CONTENT-TYPE': 'text/evil',
                 'Halvenor-Callback': '1' } })`);
  assert.equal(page.fetches.length, 1);
  const call = page.fetches[0];
  assert.equal(call.url, 'ipc://localhost/plugin%3Aride%7Cbook');
  assert.equal(call.method, 'POST');
  assert.equal(call.body, '{"seats":2}');
  assert.equal(call.headersPrototype, null);
  assert.equal(call.initPrototype, null);
  const callback = call.headers[callbackHeader];
  const error = call.headers[errorHeader];
  assert.match(callback, /^\d+$/);
  assert.match(error, /^\d+$/);
  assert.notEqual(callback, error);
  // Exactly the bridge's headers and the caller's own: none of the caller's
  // spellings of the bridge's headers survives.
  assert.deepEqual(Object.keys(call.headers).sort(),
    ['Content-Type', callbackHeader, errorHeader, keyHeader, 'X-Trip'].sort());
  assert.equal(call.headers['Content-Type'], 'application/json');
  assert.equal(call.headers[keyHeader], invokeKey);
  assert.equal(call.headers['X-Trip'], '7');

  call.resolve(response('ok', 'application/json', '{"booked":true}'));
  assert.deepEqual(await result, { booked: true });
  assert.equal(page.posted.length, 0);
});

test('bytes travel as bytes, and the reply status picks the callback', async () => {
  const page = makePage();
  page.run(`const bridge = window[${JSON.stringify(names.bridge_object)}];
    window.__bytes = bridge.invoke('a', new Uint8Array([1, 2, 255]));
    window.__array = bridge.invoke('b', [4, 5]);
    window.__failed = bridge.invoke('c', 'text').then(() => 'resolved', (failure) => failure);`);
  const [bytes, array, failed] = page.fetches;
  assert.equal(bytes.headers['Content-Type'], 'application/octet-stream');
  assert.deepEqual([...bytes.body], [1, 2, 255]);
  assert.equal(array.headers['Content-Type'], 'application/octet-stream');
  assert.deepEqual([...array.body], [4, 5]);
  assert.equal(failed.body, '"text"');
  bytes.resolve(response('ok', 'application/octet-stream', new Uint8Array([9]).buffer));
  array.resolve(response('ok', 'text/plain', 'plain'));
  failed.resolve(response('error', 'application/json', '"no such command"'));
  assert.deepEqual([...new Uint8Array(await page.run('window.__bytes'))], [9]);
  assert.equal(await page.run('window.__array'), 'plain');
  assert.equal(await page.run('window.__failed'), 'no such command');
});

test('a call settles exactly once and leaves no callback behind', async () => {
  const page = makePage();
  page.run(`window.__outcomes = [];
    window[${JSON.stringify(names.bridge_object)}].invoke('a').then(
      (value) => window.__outcomes.push(['resolved', value]),
      (failure) => window.__outcomes.push(['rejected', failure]));`);
  const call = page.fetches[0];
  const callback = Number(call.headers[callbackHeader]);
  const error = Number(call.headers[errorHeader]);
  assert.equal(page.bridge.callbacks.size, 2);
  call.resolve(response('ok', 'application/json', '1'));
  await settled();
  // A second reply for either id reaches nothing: the page is told, and
  // the promise keeps its first outcome.
  page.bridge.runCallback(callback, 2);
  page.bridge.runCallback(error, 'late failure');
  await settled();
  assert.deepEqual(page.run('JSON.stringify(window.__outcomes)'), JSON.stringify([['resolved', 1]]));
  assert.equal(page.bridge.callbacks.size, 0);
  assert.equal(page.warnings.length, 2);
  assert.match(String(page.warnings[0][0]), /no callback with id/);
});

test('callbacks: once-only ones go after their first call, others stay until unregistered', () => {
  const page = makePage();
  page.run(`window.__seen = [];
    const bridge = window[${JSON.stringify(names.bridge_object)}];
    window.__once = bridge.transformCallback((value) => window.__seen.push('once ' + value), true);
    window.__kept = bridge.transformCallback((value) => window.__seen.push('kept ' + value));`);
  const once = page.run('window.__once');
  const kept = page.run('window.__kept');
  assert.notEqual(once, kept);
  for (const value of [1, 2]) {
    page.bridge.runCallback(once, value);
    page.bridge.runCallback(kept, value);
  }
  page.bridge.unregisterCallback(kept);
  page.bridge.runCallback(kept, 3);
  assert.deepEqual(page.run('JSON.stringify(window.__seen)'),
    JSON.stringify(['once 1', 'kept 1', 'kept 2']));
  assert.equal(page.warnings.length, 2);
});

// The scheme fails in both ways the transport knows: the request itself, and
// reading the reply's body.
for (const [failure, fail] of [
  ['the request fails', (call) => call.reject(new TypeError('blocked'))],
  ['the reply cannot be read', (call) => call.resolve(response('ok', 'application/json', '1', { failRead: true }))],
]) {
  test(`when ${failure}, the call goes again over the message interface, and so does every later call`, async () => {
    const page = makePage();
    page.run(`const bridge = window[${JSON.stringify(names.bridge_object)}];
      window.__first = bridge.invoke('plugin:ride|book', { seats: 2 }, { headers: { 'X-Trip': '7' } });`);
    assert.equal(page.fetches.length, 1);
    fail(page.fetches[0]);
    await settled();
    // The message waits for the document's token.
    assert.equal(page.posted.length, 0);
    assert.equal(page.warnings.length, 1);
    page.bridge[names.document_token_field] = 'document-7';
    assert.equal(page.posted.length, 1);
    const envelope = JSON.parse(page.posted[0]);
    assert.equal(envelope[names.document_token_field], 'document-7');
    assert.equal(envelope.cmd, 'plugin:ride|book');
    assert.deepEqual(envelope.payload, { seats: 2 });
    assert.deepEqual(envelope.options, { headers: { 'X-Trip': '7' }, customProtocolIpcBlocked: true });
    assert.equal(envelope[names.invoke_key_field], invokeKey);
    assert.equal(envelope.callback, Number(page.fetches[0].headers[callbackHeader]));
    page.bridge.runCallback(envelope.callback, 'booked');
    assert.equal(await page.run('window.__first'), 'booked');

    page.run(`window[${JSON.stringify(names.bridge_object)}].invoke('second', null)`);
    assert.equal(page.fetches.length, 1, 'no second request over the scheme');
    assert.equal(page.posted.length, 2);
    assert.equal(JSON.parse(page.posted[1]).cmd, 'second');
    assert.equal(JSON.parse(page.posted[1])[names.document_token_field], 'document-7');
    assert.equal(page.bridge.callbacks.size, 2);
  });
}

test('messages wait for the document\'s token and then go in order, each carrying it', async () => {
  const page = makePage();
  const bridge = `window[${JSON.stringify(names.bridge_object)}]`;
  page.run(`${bridge}.invoke('first', 1)`);
  page.fetches[0].reject(new TypeError('blocked'));
  await settled();
  page.run(`${bridge}.invoke('second', 2); ${bridge}.invoke('third', 3)`);
  assert.equal(page.posted.length, 0);
  assert.equal(page.run(`${bridge}[${JSON.stringify(names.document_token_field)}]`), null);
  // Only a text is a token.
  page.run(`${bridge}[${JSON.stringify(names.document_token_field)}] = 7`);
  assert.equal(page.posted.length, 0);
  page.bridge[names.document_token_field] = 'document-1';
  assert.deepEqual(page.posted.map((text) => JSON.parse(text).cmd), ['first', 'second', 'third']);
  for (const text of page.posted) {
    assert.equal(JSON.parse(text)[names.document_token_field], 'document-1');
  }
  // The member stays the bridge's: the page cannot put another in its place.
  assert.throws(() => page.run(`'use strict'; Object.defineProperty(${bridge},
    ${JSON.stringify(names.document_token_field)}, { value: 'forged' })`));
  assert.equal(page.run(`${bridge}[${JSON.stringify(names.document_token_field)}]`), 'document-1');
});
