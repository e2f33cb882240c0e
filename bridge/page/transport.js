// The transport: bridge.postMessage, which sends a call to the native side,
// first through the ipc custom scheme (fetch) and, once that has failed, for
// the rest of the document through the message interface (window.ipc).
// Rendered once per run, with the invoke key kept in a variable private to
// the script.
//
// The invoke key must never reach a function that page code can replace or
// observe: no Headers or Request method, no JSON.stringify of an object that
// holds it (toJSON, replacers, getters and Symbol.hasInstance would all run
// page code with that object in hand), no plain object whose prototype the
// page controls (fetch reads Symbol.iterator and every init member through
// it). So the headers and the fetch options are null-prototype objects built
// here, the message-interface envelope is assembled as text from separately
// serialised parts, and every helper used is captured before any page script
// runs.
//
// A message through the message interface also carries the document's own
// token, which the native side hands to each document once its navigation
// has committed (by setting the bridge's DOCUMENT_FIELD member). Messages
// of different web processes are not ordered with one another: one that a
// web process sends after the web view has moved on to another document, in
// another process, would otherwise be taken for that document's. Messages
// wait for the token; the token is no secret from its own document, only
// from every other.
//
// Placeholders: INVOKE_KEY, the key; BRIDGE, OS, FETCH_COMMAND, TO_IPC,
// KEY_FIELD, DOCUMENT_FIELD, IPC_SCHEME and the header names
// (CALLBACK_HEADER, ERROR_HEADER, KEY_HEADER, RESPONSE_HEADER), all string
// literals.

(function () {
  const bridge = window[@BRIDGE@];
  const osName = @OS@;
  const fetchCommand = @FETCH_COMMAND@;
  const invokeKey = @INVOKE_KEY@;
  // Captured before any page script runs.
  const nativeFetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const bytesFrom = Uint8Array.from.bind(Uint8Array);
  const objectKeys = Object.keys;
  const assign = Object.assign;
  const lowerCase = Function.prototype.call.bind(String.prototype.toLowerCase);
  const postToHandler = window.ipc.postMessage;
  const ipcReplacer = function (_key, item) {
    if (item instanceof Map) return Object.fromEntries(item.entries());
    if (item instanceof Uint8Array) return Array.from(item);
    if (item instanceof ArrayBuffer) return Array.from(new Uint8Array(item));
    if (item !== null && typeof item === 'object' && typeof item[@TO_IPC@] === 'function') {
      return item[@TO_IPC@]();
    }
    return item;
  };
  const getPrototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const objectPrototype = Object.prototype;
  const arrayPrototype = Array.prototype;
  // True when the value holds only primitives, plain objects with data
  // properties and plain arrays, none with a toJSON or serialise method,
  // at most 64 levels deep. The replacer then returns every value as it is,
  // and JSON.stringify without it gives the same text many times faster: the
  // replacer is a function call per value, and an image's pixels are
  // millions of values. Anything else takes the replacer. The walk's stacks
  // have no prototype and no array method is called, so no page code sees
  // them; they are kept from call to call.
  const walkValues = setPrototypeOf([], null);
  const walkDepths = setPrototypeOf([], null);
  let walking = false;
  function isPlainData(value) {
    // Page code that the walk runs (a getter, a proxy) may call the bridge
    // again: that call takes the replacer rather than share the stacks.
    if (walking) return false;
    walking = true;
    walkValues[0] = value;
    walkDepths[0] = 0;
    let count = 1;
    try {
      while (count !== 0) {
        count -= 1;
        const item = walkValues[count];
        const depth = walkDepths[count];
        walkValues[count] = undefined;
        if (depth > 64 || item.toJSON !== undefined || item[@TO_IPC@] !== undefined) return false;
        const prototype = getPrototypeOf(item);
        if (prototype === arrayPrototype && isArray(item)) {
          for (let i = 0; i < item.length; i++) {
            const element = item[i];
            if (element !== null && typeof element === 'object') {
              walkValues[count] = element;
              walkDepths[count] = depth + 1;
              count += 1;
            }
          }
        } else if (prototype === objectPrototype || prototype === null) {
          const keys = objectKeys(item);
          for (let k = 0; k < keys.length; k++) {
            const field = ownDescriptor(item, keys[k]);
            // An accessor is left to JSON.stringify alone, so it runs once.
            if (field === undefined || 'get' in field) return false;
            const element = field.value;
            if (element !== null && typeof element === 'object') {
              walkValues[count] = element;
              walkDepths[count] = depth + 1;
              count += 1;
            }
          }
        } else {
          return false;
        }
      }
      return true;
    } finally {
      // Nothing of the payload stays referenced by the stacks.
      while (count !== 0) {
        count -= 1;
        walkValues[count] = undefined;
      }
      walking = false;
    }
  }
  // JSON text of a payload, with Maps, byte arrays and serialisable objects
  // converted (see ipcReplacer).
  function ipcJson(value) {
    return value !== null && typeof value === 'object' && isPlainData(value)
      ? stringify(value) : stringify(value, ipcReplacer);
  }
  // Turns a payload into a content type and a body. Binary data travels as is;
  // everything else as JSON, with Maps, byte arrays and objects that know how
  // to serialise themselves converted first (see ipcReplacer).
  const encodeIpcMessage = function encodeIpcMessage(value) {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      return { contentType: 'application/octet-stream', data: value };
    }
    if (isArray(value)) {
      // A plain array of byte values: send the bytes themselves, not the
      // array's text form.
      return { contentType: 'application/octet-stream', data: bytesFrom(value) };
    }
    return { contentType: 'application/json', data: ipcJson(value) };
  };
  // The bridge's own headers, in lower case, which override the caller's.
  const bridgeHeaders = ['content-type', lowerCase(@CALLBACK_HEADER@), lowerCase(@ERROR_HEADER@),
                         lowerCase(@KEY_HEADER@)];
  // Set for the rest of the document once a custom-scheme request has failed.
  let customSchemeFailed = false;

  // Settles the call from the response: the reply-status header picks the
  // callback, the Content-Type how the body is read.
  function settle(response, callback, error, fail) {
    const id = response.headers.get(@RESPONSE_HEADER@) === 'ok' ? callback : error;
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    const body = type === 'application/json' ? response.json()
               : type === 'text/plain' ? response.text()
               : response.arrayBuffer();
    // Only reading the body counts as a transport failure; an exception in
    // the page's own callback does not.
    return body.then(function (value) { bridge.runCallback(id, value); }, fail);
  }

  // The request headers: the caller's, minus any of the bridge's own in any
  // letter case, then the bridge's.
  function requestHeaders(callerHeaders, contentType, callback, error) {
    const headers = { __proto__: null };
    if (callerHeaders) {
      for (const name of objectKeys(callerHeaders)) {
        const lower = lowerCase(name);
        if (lower !== bridgeHeaders[0] && lower !== bridgeHeaders[1] &&
            lower !== bridgeHeaders[2] && lower !== bridgeHeaders[3]) {
          headers[name] = '' + callerHeaders[name];
        }
      }
    }
    headers['Content-Type'] = contentType;
    headers[@CALLBACK_HEADER@] = '' + callback;
    headers[@ERROR_HEADER@] = '' + error;
    headers[@KEY_HEADER@] = invokeKey;
    return headers;
  }

  // JSON text for the envelope; "null" where JSON has no text for a value.
  function jsonText(value, withReplacer) {
    const text = withReplacer ? ipcJson(value) : stringify(value);
    return text === undefined ? 'null' : text;
  }

  // Scheme URLs of the commands called so far, so a call does not encode its
  // command again; commands that are not strings are encoded every time.
  const schemeUrls = { __proto__: null };
  let schemeUrlCount = 0;
  function schemeUrl(cmd) {
    const kept = typeof cmd === 'string';
    let url = kept ? schemeUrls[cmd] : undefined;
    if (url === undefined) {
      url = bridge.convertFileSrc(cmd, @IPC_SCHEME@);
      if (kept && schemeUrlCount < 256) {
        schemeUrls[cmd] = url;
        schemeUrlCount += 1;
      }
    }
    return url;
  }

  function sendIpcMessage(message) {
    const options = message.options;
    if (!customSchemeFailed) {
      const encoded = encodeIpcMessage(message.payload);
      const init = {
        __proto__: null,
        method: 'POST',
        body: encoded.data,
        headers: requestHeaders(options ? options.headers : undefined, encoded.contentType,
                                message.callback, message.error)
      };
      const fail = function (failure) {
        // The transport failed (blocked scheme, network error, unreadable
        // reply): switch to the message interface and send the call again.
        console.warn('Halvenor: the ipc custom scheme failed; using the message interface for the rest of this page.', failure);
        customSchemeFailed = true;
        sendIpcMessage(message);
      };
      nativeFetch(schemeUrl(message.cmd), init)
        .then(function (response) { return settle(response, message.callback, message.error, fail); },
              fail);
      return;
    }
    // Without a prototype, so that no toJSON of the page's runs on the
    // options the bridge itself sends (a parked body's data id).
    const forwarded = assign({ __proto__: null }, options,
                             { customProtocolIpcBlocked: customSchemeFailed });
    postEnvelope('"cmd":' + jsonText(message.cmd) +
                 ',"callback":' + jsonText(message.callback) +
                 ',"error":' + jsonText(message.error) +
                 ',"options":' + jsonText(forwarded, true) +
                 ',"payload":' + jsonText(message.payload, true) +
                 ',' + stringify(@KEY_FIELD@) + ':' + stringify(invokeKey));
  }

  // The document's token, and the envelopes (their fields as text) that wait
  // for it.
  let documentToken = null;
  const waitingForToken = setPrototypeOf([], null);
  const tokenField = stringify(@DOCUMENT_FIELD@);
  function postEnvelope(fields) {
    if (documentToken === null) {
      waitingForToken[waitingForToken.length] = fields;
      return;
    }
    postToHandler('{' + tokenField + ':' + stringify(documentToken) + ',' + fields + '}');
  }
  function receiveToken(token) {
    if (typeof token !== 'string') return;
    documentToken = token;
    const waiting = waitingForToken.length;
    for (let i = 0; i < waiting; i++) {
      const fields = waitingForToken[i];
      waitingForToken[i] = undefined;
      postEnvelope(fields);
    }
    waitingForToken.length = 0;
  }

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });
  Object.defineProperty(bridge, @DOCUMENT_FIELD@, {
    get: function () { return documentToken; },
    set: receiveToken
  });
})();
