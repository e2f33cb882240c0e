// Event delivery as a page sees it: the native side records listeners with
// the registration script and delivers with the delivery script; the event
// family's unregisterListener takes a listener's callback away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, names, script } from './harness.mjs';

const bridgeName = JSON.stringify(names.bridge_object);

// A page with listeners registered the way the event family registers them:
// a page callback, then the registration script with the native event id.
function pageWithListeners(listeners) {
  const page = makePage();
  page.family('event_internals');
  page.run('window.__heard = [];');
  for (const { event, id, target = { kind: 'Any' } } of listeners) {
    const handler = page.run(`window[${bridgeName}].transformCallback(
      (data) => window.__heard.push(JSON.parse(JSON.stringify(data))))`);
    page.run(script('register_listener', {
      EVENT: JSON.stringify(event), ID: String(id), TARGET: JSON.stringify(target),
      HANDLER_ID: String(handler),
    }));
  }
  page.deliver = (event, payload, ids) => page.run(script('deliver_event', {
    EVENT_TEXT: event, PAYLOAD: JSON.stringify(payload), IDS: ids.join(','),
  }));
  page.heard = () => JSON.parse(page.run('JSON.stringify(window.__heard)'));
  return page;
}

test('a delivery reaches the listed listeners of its name, once each, with its id', () => {
  const page = pageWithListeners([
    { event: 'ride', id: 4 }, { event: 'ride', id: 9, target: { kind: 'Window', label: 'main' } },
    { event: 'other', id: 5 },
  ]);
  page.deliver('ride', { n: 1 }, [9, 4, 5, 77]);
  assert.deepEqual(page.heard(), [
    { event: 'ride', payload: { n: 1 }, id: 9 },
    { event: 'ride', payload: { n: 1 }, id: 4 },
  ]);
  page.deliver('halvenor://nothing', null, [4]);
  assert.equal(page.heard().length, 2);
  assert.equal(page.warnings.length, 0);
});

test('the page cannot swap the listener table or overwrite a recorded listener', () => {
  const page = pageWithListeners([{ event: 'ride', id: 4 }]);
  page.run(`
    window.__forged = window[${bridgeName}].transformCallback(() => window.__heard.push('forged'));
    try { window[${JSON.stringify(names.listeners_object)}] = { ride: { 4: { handlerId: window.__forged } } }; } catch {}
    try { window[${JSON.stringify(names.listeners_object)}].ride[4] = { handlerId: window.__forged }; } catch {}
    try { delete window[${JSON.stringify(names.listeners_object)}].ride; } catch {}`);
  page.deliver('ride', 'x', [4]);
  assert.deepEqual(page.heard(), [{ event: 'ride', payload: 'x', id: 4 }]);
});

test('unregisterListener takes the listener\'s callback away', () => {
  const page = pageWithListeners([{ event: 'ride', id: 4 }, { event: 'ride', id: 8 }]);
  page.run(`window[${JSON.stringify(names.event_internals)}].unregisterListener('ride', 4);
    window[${JSON.stringify(names.event_internals)}].unregisterListener('none', 1);`);
  page.deliver('ride', 1, [4, 8]);
  assert.deepEqual(page.heard(), [{ event: 'ride', payload: 1, id: 8 }]);
  assert.equal(page.warnings.length, 1);
});
