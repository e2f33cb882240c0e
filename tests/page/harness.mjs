// Loads the page scripts of bridge/page/ as the program ships them (without
// the comment that documents each file), fills their placeholders with the
// names of acl/reserved_names.hpp and plausible values, and runs them in a
// fake window inside a vm context.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const pageDir = join(root, 'bridge', 'page');

// The page-visible names, read from the header that defines them.
function reservedNames() {
  const header = readFileSync(join(root, 'acl', 'reserved_names.hpp'), 'utf8');
  const names = {};
  const pattern = /inline constexpr std::string_view (\w+)\s*=\s*"([^"]*)";/g;
  for (const [, name, value] of header.matchAll(pattern)) names[name] = value;
  return names;
}
export const names = reservedNames();
function reserved(name) {
  if (!(name in names)) throw new Error(`acl/reserved_names.hpp has no ${name}`);
  return names[name];
}

export const invokeKey = 'KEY-0123456789abcdef';
const js = (value) => JSON.stringify(value);

// Every placeholder the scripts use, with the text put in its place.
export const values = {
  BRIDGE: js(reserved('bridge_object')),
  FLAG: js(reserved('shell_flag')),
  PATTERN_PROPERTY: js(reserved('pattern_property')),
  TO_IPC: js(reserved('to_ipc_method')),
  KEY_FIELD: js(reserved('invoke_key_field')),
  DOCUMENT_FIELD: js(reserved('document_token_field')),
  CALLBACK_HEADER: js(reserved('callback_header')),
  ERROR_HEADER: js(reserved('error_header')),
  KEY_HEADER: js(reserved('invoke_key_header')),
  RESPONSE_HEADER: js(reserved('response_header')),
  CHANNEL_HEADER: js(reserved('channel_id_header')),
  HANDLER: js('ipc'),
  IPC_SCHEME: js(reserved('ipc_scheme')),
  INTERNALS: js(reserved('bridge_internals')),
  EVENT_INTERNALS: js(reserved('event_internals')),
  LISTENERS_OBJECT: js(reserved('listeners_object')),
  LISTENERS_FUNCTION: js(reserved('listeners_function')),
  LISTENERS_FUNCTION_TEXT: reserved('listeners_function'),
  FETCH_COMMAND: js(reserved('channel_fetch_command')),
  OS: js('linux'),
  HTTP: js('http'),
  INVOKE_KEY: js(invokeKey),
  WINDOW_LABEL: js('main'),
  WEBVIEW_LABEL: js('main'),
  PATTERN: js({ pattern: 'brownfield' }),
  FREEZE: '',
  EVENT: js('ride'),
  EVENT_TEXT: 'ride',
  ID: '7',
  TARGET: js({ kind: 'Any' }),
  HANDLER_ID: '8',
  PAYLOAD: js({ n: 1 }),
  IDS: '7,9',
  ATTRIBUTE: js(reserved('drag_region_attribute')),
  DRAG: js('plugin:window|start_dragging'),
  MAXIMIZE: js('plugin:window|internal_toggle_maximize'),
  INIT: js({ bubbles: true, cancelable: true, clientX: 1.5, clientY: 2, button: 3, buttons: 8 }),
  X: '1.5',
  Y: '2',
  HISTORY_STEP: 'back',
};

// The embedding step's view of a file: its leading comment lines, and the
// blank lines after them, and the line breaks at its end are not shipped.
export function shipped(text) {
  return text.replace(/^(\/\/[^\n]*\n)+\n*/, '').replace(/\n+$/, '');
}

export function source(name) {
  return shipped(readFileSync(join(pageDir, `${name}.js`), 'utf8'));
}

// Fills every "@NAME@"; a name the table does not know is an error, and so
// is anything that still looks like a placeholder afterwards.
export function fill(text, overrides = {}) {
  const table = { ...values, ...overrides };
  const filled = text.replace(/@([A-Za-z0-9_]+)@/g, (_match, name) => {
    if (!(name in table)) throw new Error(`unknown placeholder @${name}@`);
    return table[name];
  });
  return filled;
}

export function script(name, overrides) {
  return fill(source(name), overrides);
}

export function pageScriptNames() {
  return readdirSync(pageDir)
    .filter((file) => file.endsWith('.js'))
    .map((file) => file.slice(0, -3))
    .sort();
}

// A response of the ipc scheme: the reply-status header, a Content-Type and
// a body read as JSON, text or bytes.
export function response(status, contentType, body, { failRead = false } = {}) {
  const headers = new Map([
    [reserved('response_header').toLowerCase(), status],
    ['content-type', contentType],
  ]);
  const read = (value) => (failRead ? Promise.reject(new Error('unreadable')) : Promise.resolve(value));
  return {
    headers: { get: (name) => headers.get(String(name).toLowerCase()) ?? null },
    json: () => read(typeof body === 'string' ? JSON.parse(body) : body),
    text: () => read(String(body)),
    arrayBuffer: () => read(body),
  };
}

// The members of RequestInit that a real fetch reads, each with an ordinary
// property read, so that page getters on Object.prototype would see an init
// object that had Object.prototype.
const initMembers = ['body', 'cache', 'credentials', 'headers', 'integrity', 'keepalive',
  'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];

// A fresh page: a vm context whose global is `window`, with a fake fetch and
// message handler that record what they are given, then the injected scripts
// in the order the program injects them.
export function makePage({ freeze = false, beforeInjection } = {}) {
  const fetches = [];
  const posted = [];
  const warnings = [];
  const errors = [];
  let fetchBehaviour = null;
  const fetch = function fetch(url, init) {
    // Like a real fetch: every init member and the headers' iterator are
    // read through ordinary property access.
    const read = {};
    for (const member of initMembers) read[member] = init[member];
    const headers = init.headers;
    if (headers !== undefined) void headers[Symbol.iterator];
    const copy = {};
    for (const name of Object.keys(headers)) copy[name] = headers[name];
    const call = { url, method: read.method, body: read.body, headers: copy,
                   headersPrototype: Object.getPrototypeOf(headers),
                   initPrototype: Object.getPrototypeOf(init) };
    fetches.push(call);
    return fetchBehaviour ? fetchBehaviour(call) : new Promise((resolve, reject) => {
      call.resolve = resolve;
      call.reject = reject;
    });
  };
  const context = vm.createContext({
    fetch,
    crypto: webcrypto,
    setTimeout,
    console: {
      warn: (...args) => warnings.push(args),
      error: (...args) => errors.push(args),
      log: () => {},
    },
    webkit: { messageHandlers: { ipc: { postMessage: (message) => posted.push(message) } } },
  });
  vm.runInContext('var window = globalThis;', context);
  if (beforeInjection) beforeInjection(context);
  const run = (code, filename = 'page.js') => vm.runInContext(code, context, { filename });
  run(script('message_interface'), 'message_interface.js');
  run(script('bootstrap'), 'bootstrap.js');
  run(script('transport'), 'transport.js');
  run(script('metadata'), 'metadata.js');
  run(script('core', { FREEZE: freeze ? 'Object.freeze(Object.prototype);' : '' }), 'core.js');
  const bridgeName = reserved('bridge_object');
  return {
    context,
    run,
    fetches,
    posted,
    warnings,
    errors,
    bridge: run(`window[${js(bridgeName)}]`),
    internals: run(`window[${js(bridgeName)}][${js(reserved('bridge_internals'))}]`),
    // Makes every later fetch answer at once with `behaviour(call)`.
    answerFetches(behaviour) { fetchBehaviour = behaviour; },
    // A family script, run as the program runs it: in a scope of its own.
    family(name) { run(`(function () { ${script(name)} })();`, `${name}.js`); },
  };
}

// Lets every pending promise job run.
export function settled() {
  return new Promise((resolve) => setImmediate(resolve));
}
