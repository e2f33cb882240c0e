// Channel messages as a page sees them: inline ones come with their index,
// parked ones are fetched with their data id and handed over with their
// index, and the data id stays out of the page's reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, names, response, settled } from './harness.mjs';

const bridgeName = JSON.stringify(names.bridge_object);

// A page channel as the page library keeps one: messages are handed on in
// index order, early ones held back until their turn.
const pageChannel = `
  window.__received = [];
  window.__messages = [];
  const early = new Map();
  let next = 0;
  window.__channel = window[${bridgeName}].transformCallback((data) => {
    window.__received.push(data);
    early.set(data.index, data.message);
    while (early.has(next)) { window.__messages.push(early.get(next)); early.delete(next); next += 1; }
  });`;

test('parked and inline messages reach the channel with their own index, in order', async () => {
  const page = makePage();
  page.run(pageChannel);
  const channel = page.run('window.__channel');
  // 0 inline; 1 and 2 parked, whose fetches complete in reverse order; 3 inline.
  page.bridge.runCallback(channel, { message: 'zero', index: 0 });
  page.internals.fetchParked(101, channel, 1);
  page.internals.fetchParked(102, channel, 2);
  page.bridge.runCallback(channel, { message: 'three', index: 3 });
  assert.equal(page.fetches.length, 2);
  for (const [call, dataId] of [[page.fetches[0], '101'], [page.fetches[1], '102']]) {
    assert.equal(call.url, 'ipc://localhost/' + encodeURIComponent(names.channel_fetch_command));
    assert.equal(call.headers[names.channel_id_header], dataId);
    assert.equal(call.body, 'null');
  }
  page.fetches[1].resolve(response('ok', 'application/json', '"two"'));
  await settled();
  page.fetches[0].resolve(response('ok', 'application/json', '"one"'));
  await settled();
  const received = JSON.parse(page.run('JSON.stringify(window.__received)'));
  assert.deepEqual(received.map((data) => [data.index, data.message]).sort((a, b) => a[0] - b[0]),
    [[0, 'zero'], [1, 'one'], [2, 'two'], [3, 'three']]);
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(window.__messages)')),
    ['zero', 'one', 'two', 'three']);
  // Only the channel's own callback is left.
  assert.equal(page.bridge.callbacks.size, 1);
});

test('a parked reply without an index is handed over as it is', async () => {
  const page = makePage();
  page.run(`window.__reply = new Promise((resolve) => {
    window.__callback = window[${bridgeName}].transformCallback(resolve, true); });`);
  page.internals.fetchParked(7, page.run('window.__callback'));
  page.fetches[0].resolve(response('ok', 'application/octet-stream', new Uint8Array([1, 2]).buffer));
  assert.deepEqual([...new Uint8Array(await page.run('window.__reply'))], [1, 2]);
  assert.equal(page.bridge.callbacks.size, 0);
});

test('a failed fetch is reported on the console captured at start and reaches no callback', async () => {
  const page = makePage();
  page.run(pageChannel);
  // Replaced by the page after the bridge's scripts ran.
  page.run('console.error = () => { window.__pageConsole = true; };');
  page.internals.fetchParked(5, page.run('window.__channel'), 0);
  page.fetches[0].resolve(response('error', 'application/json', '"gone"'));
  await settled();
  assert.deepEqual(page.errors, [['gone']]);
  assert.equal(page.run('window.__pageConsole'), undefined);
  assert.equal(page.run('window.__received.length'), 0);
  assert.equal(page.bridge.callbacks.size, 1);
});

test('the data id and the fetch request stay out of the page\'s hooks', async () => {
  const page = makePage();
  page.run(pageChannel + `
    window.__seen = [];
    for (const name of [${JSON.stringify(names.channel_id_header)}, 'headers', 'options', 'cmd', 'payload']) {
      Object.defineProperty(Object.prototype, name, { configurable: true,
        get() { window.__seen.push(['get', name]); return undefined; },
        set(value) { window.__seen.push(['set', name, value]); } });
    }`);
  page.internals.fetchParked(4242, page.run('window.__channel'), 0);
  assert.equal(page.fetches[0].headers[names.channel_id_header], '4242');
  page.fetches[0].resolve(response('ok', 'application/json', '1'));
  await settled();
  assert.equal(page.run('window.__received.length'), 1);
  assert.deepEqual(JSON.parse(page.run('JSON.stringify(window.__seen)')), []);
});
