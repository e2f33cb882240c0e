// The core: the pattern record, the bridge's entry point (bridge.ipc),
// convertFileSrc, the callback registry (transformCallback, runCallback,
// unregisterCallback), invoke, the page's listener table with the event
// delivery function, and the internal functions the native side's scripts
// call (listen, fetchParked).
//
// Placeholders: FREEZE, either a statement that freezes Object.prototype or
// nothing; PATTERN, a JSON object; BRIDGE, PATTERN_PROPERTY, OS, HTTP,
// LISTENERS_OBJECT, LISTENERS_FUNCTION, FETCH_COMMAND, CHANNEL_HEADER and
// INTERNALS, string literals.

(function () {
  const bridge = window[@BRIDGE@];
  @FREEZE@
  (function () {
    function deepFreeze(object) {
      for (const key of Reflect.ownKeys(object)) {
        const value = object[key];
        if (value && (typeof value === 'object' || typeof value === 'function')) deepFreeze(value);
      }
      return Object.freeze(object);
    }
    Object.defineProperty(bridge, @PATTERN_PROPERTY@, { value: deepFreeze(@PATTERN@) });
  })();

  Object.defineProperty(bridge, 'ipc', {
    value: function ipc(message) { bridge.postMessage(message); }
  });

  (function () {
    const osName = @OS@;
    const protocolScheme = @HTTP@;
    Object.defineProperty(bridge, 'convertFileSrc', {
      value: function convertFileSrc(filePath, protocol) {
        const scheme = protocol === undefined ? 'asset' : protocol;
        const path = encodeURIComponent(filePath);
        return osName === 'windows' || osName === 'android'
          ? protocolScheme + '://' + scheme + '.localhost/' + path
          : scheme + '://localhost/' + path;
      }
    });

    const callbacks = new Map();
    // Ids come from the cryptographic random source, drawn in batches.
    const randomIds = new Uint32Array(64);
    let unusedIds = 0;
    function randomId() {
      if (unusedIds === 0) {
        window.crypto.getRandomValues(randomIds);
        unusedIds = randomIds.length;
      }
      unusedIds -= 1;
      return randomIds[unusedIds];
    }
    function transformCallback(callback, once) {
      let id;
      do {
        id = randomId();
      } while (callbacks.has(id));
      callbacks.set(id, function (data) {
        if (once) callbacks.delete(id);
        return callback && callback(data);
      });
      return id;
    }
    function unregisterCallback(id) { callbacks.delete(id); }
    function runCallback(id, data) {
      const callback = callbacks.get(id);
      if (callback) {
        callback(data);
      } else {
        console.warn('Halvenor: no callback with id ' + id + '. The page may have been reloaded while a native operation was still running.');
      }
    }
    Object.defineProperty(bridge, 'transformCallback', { value: transformCallback });
    Object.defineProperty(bridge, 'unregisterCallback', { value: unregisterCallback });
    Object.defineProperty(bridge, 'runCallback', { value: runCallback });
    Object.defineProperty(bridge, 'callbacks', { value: callbacks });

    // Calls made before the entry point exists wait for it, polled every 50 ms.
    const waiting = [];
    let polling = false;
    function whenIpcReady() {
      if ('ipc' in bridge) {
        polling = false;
        for (const send of waiting.splice(0)) send();
      } else {
        setTimeout(whenIpcReady, 50);
      }
    }
    Object.defineProperty(bridge, 'invoke', {
      value: function invoke(cmd, payload, options) {
        if (payload === undefined) payload = {};
        return new Promise(function (resolve, reject) {
          const callback = transformCallback(function (result) {
            resolve(result);
            unregisterCallback(error);
          }, true);
          const error = transformCallback(function (failure) {
            reject(failure);
            unregisterCallback(callback);
          }, true);
          const message = { cmd: cmd, callback: callback, error: error, payload: payload, options: options };
          if ('ipc' in bridge) {
            bridge.ipc(message);
          } else {
            waiting.push(function () { bridge.ipc(message); });
            if (!polling) {
              polling = true;
              whenIpcReady();
            }
          }
        });
      }
    });
  })();

  (function () {
    // The listener table is made now, before any page script runs, and the
    // delivery function keeps it: a page cannot put an object of its own in
    // its place, so deliveries reach only what this document registered.
    const defineProperty = Object.defineProperty;
    const create = Object.create;
    const table = create(null);
    defineProperty(window, @LISTENERS_OBJECT@, { value: table });
    defineProperty(window, @LISTENERS_FUNCTION@, {
      value: function (event, ids) {
        const listeners = table[event.event] || {};
        for (const id of ids) {
          const listener = listeners[id];
          if (listener) {
            event.id = id;
            bridge.runCallback(listener.handlerId, event);
          }
        }
      }
    });

    // Records a listener the native side registered for this document.
    function listen(event, id, target, handlerId) {
      if (!(event in table)) defineProperty(table, event, { value: create(null) });
      defineProperty(table[event], id, {
        value: { target: target, handlerId: handlerId },
        configurable: true
      });
    }

    // Fetches a body parked for this document (a reply or a channel message
    // too large to travel inline) and hands it to the callback: as it is,
    // or, for message `index` of a channel, as { message, index }. It uses
    // only what was captured before any page script ran, and objects
    // without a prototype, so no page code sees the data id.
    const consoleError = console.error.bind(console);
    const fetchCommand = @FETCH_COMMAND@;
    function fetchParked(dataId, callbackId, index) {
      const headers = { __proto__: null };
      headers[@CHANNEL_HEADER@] = '' + dataId;
      const received = bridge.transformCallback(function (response) {
        bridge.unregisterCallback(failed);
        bridge.runCallback(callbackId,
                           index === undefined ? response : { message: response, index: index });
      }, true);
      const failed = bridge.transformCallback(function (failure) {
        bridge.unregisterCallback(received);
        consoleError(failure);
      }, true);
      bridge.ipc({
        __proto__: null,
        cmd: fetchCommand,
        callback: received,
        error: failed,
        payload: null,
        options: { __proto__: null, headers: headers }
      });
    }

    defineProperty(bridge, @INTERNALS@, {
      value: Object.freeze({ __proto__: null, listen: listen, fetchParked: fetchParked })
    });
  })();
})();
