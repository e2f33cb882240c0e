/*
 * Produces the JavaScript that runs in a page: start-up scripts that set up the bridge object, and
 * short snippets that deliver replies, events and errors later. The start-up scripts are templates
 * filled in by render, and user_scripts lists them in the order in which they depend on each
 * other. A page's call goes from invoke through ipc to postMessage and on to the native side; its
 * result comes back through runCallback, called either by the transport when a fetch is answered
 * or by a snippet from run_callback_expression. For a body too large to send inline,
 * fetch_parked_script makes the page fetch it.
 */
#include "bridge/scripts.hpp"

#include <nlohmann/json.hpp>

#include "acl/reserved_names.hpp"
#include "bridge/json_text.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

using Values = std::initializer_list<std::pair<std::string_view, std::string>>;

// Renders a template in one pass: each "@NAME@" placeholder of the template
// is replaced by its value, and inserted values are never scanned again.
std::string render(std::string_view source, Values names, Values extra) {
    std::string out;
    // The extra 256 bytes leave room for inserted values; longer ones just make the string grow
    // again.
    out.reserve(source.size() + 256);
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t open = source.find('@', at);
        // With no mark left, or with a single unpaired one, the loop ends and the rest of the
        // template is copied as it is.
        if (open == std::string_view::npos) break;
        const std::size_t close = source.find('@', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = source.substr(open + 1, close - open - 1);
        const std::string* value = nullptr;
        for (const auto& list : {names, extra}) {
            for (const auto& [key, text] : list) {
                // The search does not stop at a match, so a name in `extra` wins over the same
                // name in `names`. The pointer stays valid after the loop because copying an
                // initializer_list does not copy its elements, which live in the caller.
                if (key == name) value = &text;
            }
        }
        if (value == nullptr) {
            // The text between two marks was no known name, so the second mark may be the start of
            // a real placeholder and is not consumed. In "a@b@BRIDGE@" this pass copies "a@b" and
            // leaves `at` on the second mark, from which the next pass finds BRIDGE.
            out.append(source.substr(at, close - at));
            at = close;
            continue;
        }
        out.append(source.substr(at, open - at));
        out.append(*value);
        at = close + 1;
    }
    // `at` may equal the template's length after a placeholder at the very end; substr accepts
    // that and gives an empty view.
    out.append(source.substr(at));
    return out;
}

// Renders a template with the reserved names every template shares.
std::string with_names(std::string_view source, Values extra = {}) {
    // The templates use these placeholders where JavaScript expects an expression, as in
    // window[@BRIDGE@], so a value has to be a complete literal with its own quotes. A new
    // placeholder needs an entry here or in `extra`, because render leaves an unknown name in the
    // script without an error.
    return render(source,
                  {
                      {"BRIDGE", js_string(names::bridge_object)},
                      {"FLAG", js_string(names::shell_flag)},
                      {"PATTERN_PROPERTY", js_string(names::pattern_property)},
                      {"TO_IPC", js_string(names::to_ipc_method)},
                      {"KEY_FIELD", js_string(names::invoke_key_field)},
                      {"CALLBACK_HEADER", js_string(names::callback_header)},
                      {"ERROR_HEADER", js_string(names::error_header)},
                      {"KEY_HEADER", js_string(names::invoke_key_header)},
                      {"RESPONSE_HEADER", js_string(names::response_header)},
                      {"CHANNEL_HEADER", js_string(names::channel_id_header)},
                      {"HANDLER", js_string(message_handler_name)},
                      {"IPC_SCHEME", js_string(names::ipc_scheme)},
                      {"INTERNALS", js_string(names::bridge_internals)},
                  },
                  extra);
}

// Gives the page window.ipc, whose postMessage forwards to the WebKit message handler. The handler
// must already be registered under this name when the script runs, or reading its postMessage
// throws. `post` binds Function.prototype.call to the function and to the handler, so it does not
// look up either of them again. defineProperty leaves the property read-only, and the freeze does
// the same for the object in it.
constexpr std::string_view ipc_template = R"JS(
(function () {
  // Bound now, before any page script runs, so later changes to the page's
  // objects cannot redirect the fallback transport.
  const handler = window.webkit.messageHandlers[@HANDLER@];
  const post = Function.prototype.call.bind(handler.postMessage, handler);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: function postMessage(message) { post(message); } })
  });
})();
)JS";

// Creates the bridge object that the later scripts add to. The property cannot be reassigned, but
// the object is left extensible, since postMessage, metadata, ipc and the rest are still to be
// defined on it. The `in` test lets the script run again in the same document, where defining the
// property with a new object would throw; repeating the flag with the same value does not.
constexpr std::string_view bootstrap_template = R"JS(
Object.defineProperty(window, @FLAG@, { value: true });
if (!(@BRIDGE@ in window)) {
  Object.defineProperty(window, @BRIDGE@, { value: { plugins: {} } });
}
)JS";

// Turns a payload into a content type and a body. Binary data travels as is;
// everything else as JSON, with Maps, byte arrays and objects that know how
// to serialise themselves converted first (see ipcReplacer).
constexpr std::string_view encoder_template = R"JS(function encodeIpcMessage(value) {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    return { contentType: 'application/octet-stream', data: value };
  }
  if (isArray(value)) {
    // A plain array of byte values: send the bytes themselves, not the
    // array's text form.
    return { contentType: 'application/octet-stream', data: bytesFrom(value) };
  }
  return { contentType: 'application/json', data: ipcJson(value) };
})JS";

// The invoke key must never reach a function that page code can replace or
// observe: no Headers or Request method, no JSON.stringify of an object that
// holds it (toJSON, replacers, getters and Symbol.hasInstance would all run
// page code with that object in hand), no plain object whose prototype the
// page controls (fetch reads Symbol.iterator and every init member through
// it). So the headers and the fetch options are null-prototype objects built
// here, the message-interface envelope is assembled as text from separately
// serialised parts, and every helper used is captured before any page script
// runs.
constexpr std::string_view transport_template = R"JS(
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
  const encodeIpcMessage = @ENCODER@;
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
    postToHandler('{"cmd":' + jsonText(message.cmd) +
                  ',"callback":' + jsonText(message.callback) +
                  ',"error":' + jsonText(message.error) +
                  ',"options":' + jsonText(forwarded, true) +
                  ',"payload":' + jsonText(message.payload, true) +
                  ',' + stringify(@KEY_FIELD@) + ':' + stringify(invokeKey) + '}');
  }

  Object.defineProperty(bridge, 'postMessage', { value: sendIpcMessage });
})();
)JS";

// Tells the document which window and web view it is in. The bridge object has to exist by now,
// and as the property is read-only, running this twice in one document throws.
constexpr std::string_view metadata_template = R"JS(
Object.defineProperty(window[@BRIDGE@], 'metadata', {
  value: { currentWindow: { label: @WINDOW_LABEL@ }, currentWebview: { label: @WEBVIEW_LABEL@ } }
});
)JS";

// Adds the page-facing half of the bridge. invoke registers two one-shot callbacks, one to resolve
// and one to reject; whichever runs removes itself and the other, so a settled call leaves nothing
// in the map. The ids are random and redrawn while in use. Event delivery looks up each id in the
// listener table and passes the event to that listener's handlerId through runCallback; ids with
// no listener are skipped. The freeze slot comes first, so that Object.prototype is frozen before
// the rest of this script runs.
constexpr std::string_view core_template = R"JS(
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
)JS";

// With this value convertFileSrc puts the scheme in front of the host localhost and encodes the
// whole path as one segment, so "/a b" becomes %2Fa%20b. The "http" value matters just for the two
// systems named in that function.
constexpr std::string_view os_name = "linux";

}  // namespace

std::string ipc_script() { return with_names(ipc_template); }

std::string bootstrap_script() { return with_names(bootstrap_template); }

// Renders the script that carries calls to the native side. sendIpcMessage posts to the custom
// scheme with fetch; if that fails it sets customSchemeFailed and sends the same message again
// through the message handler, which then serves the rest of the document. The script reads
// window.ipc and the bridge object as it starts, so it has to run after ipc_script and
// bootstrap_script. convertFileSrc and runCallback are looked up when a call is made, so
// core_script may come later.
std::string render_transport_script(std::string_view invoke_key) {
    // The encoder is rendered separately because render does not scan inserted values, so a shared
    // name in it would stay unreplaced. It is spliced in as a function expression and uses
    // isArray, bytesFrom and ipcJson of the function around it; renaming those in the transport
    // template breaks it.
    return with_names(transport_template,
                      {{"OS", js_string(os_name)},
                       {"FETCH_COMMAND", js_string(names::channel_fetch_command)},
                       {"INVOKE_KEY", js_string(invoke_key)},
                       {"ENCODER", with_names(encoder_template)}});
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
    return with_names(metadata_template, {{"WINDOW_LABEL", js_string(window_label)},
                                          {"WEBVIEW_LABEL", js_string(webview_label)}});
}

std::string core_script(std::string_view pattern, bool freeze_object_prototype) {
    // FREEZE becomes either a whole statement or nothing, so its line in the template has to be
    // valid both ways. The pattern is dumped as JSON and read by the page as an object literal: a
    // pattern of "x" gives {"pattern":"x"}, which deepFreeze then locks. dump throws when the
    // pattern is not valid UTF-8.
    return with_names(
        core_template,
        {{"FREEZE", freeze_object_prototype ? "Object.freeze(Object.prototype);" : ""},
         {"PATTERN", json{{"pattern", std::string(pattern)}}.dump()},
         {"OS", js_string(os_name)},
         {"HTTP", js_string("http")},
         {"LISTENERS_OBJECT", js_string(names::listeners_object)},
         {"LISTENERS_FUNCTION", js_string(names::listeners_function)},
         {"FETCH_COMMAND", js_string(names::channel_fetch_command)}});
}

// The function scope keeps a script's declarations from becoming globals or clashing with those of
// another family. The closing text follows on the script's last line, so a script must not end in
// a // comment, which would swallow it.
std::string wrap_family_script(std::string_view script) {
    return "(function () { " + std::string(script) + " })();";
}

// Takes the transport and core scripts already rendered and adds them as they are; the labels go
// into the metadata script alone, so the same two texts can serve several web views.
std::vector<std::string> user_scripts(std::string_view transport_script, std::string_view core,
                                      std::string_view window_label, std::string_view webview_label,
                                      std::span<const std::string> family_scripts) {
    // The order matters: the transport captures window.ipc from the first script and defines
    // postMessage on the object from the second, and metadata and core extend that object too.
    // Family scripts come last, when the whole bridge is in place, and keep the order given.
    std::vector<std::string> scripts = {
        ipc_script(), bootstrap_script(), std::string(transport_script),
        metadata_script(window_label, webview_label), std::string(core)};
    for (const std::string& script : family_scripts) scripts.push_back(wrap_family_script(script));
    return scripts;
}

// Inserts `expression` without escaping, so it must be one complete JavaScript expression. Id 7
// with "null" gives a call that ends in runCallback(7, null).
std::string run_callback_expression(std::uint32_t id, std::string_view expression) {
    // Every reply and event starts the same way: rendered once.
    static const std::string prefix =
        "window[" + js_string(names::bridge_object) + "].runCallback(";
    const std::string id_text = std::to_string(id);
    std::string script;
    // The 2 is for the comma and space, the 1 for the closing parenthesis.
    script.reserve(prefix.size() + id_text.size() + 2 + expression.size() + 1);
    script.append(prefix).append(id_text).append(", ").append(expression).push_back(')');
    return script;
}

// Delivers JSON text to a callback, either spliced in directly or wrapped in JSON.parse. With
// known_json set the check is skipped, so the caller answers for the text being valid.
Expected<std::string, std::string> run_callback_script(std::uint32_t id, std::string_view json_text,
                                                       bool known_json) {
    // The text is spliced into a script, so it must be JSON and nothing else.
    if (!known_json && !json::accept(json_text)) {
        // accept gives no reason for a refusal, so the text is parsed again to get the message.
        // This costs a second pass on bad input only.
        try {
            json parsed = json::parse(json_text);
        } catch (const json::exception& error) {
            return unexpected("JSON error: " + std::string(error.what()));
        }
        return unexpected(std::string("JSON error: invalid JSON"));
    }
    // Looks at the first byte alone: a long string, a number or text that starts with a space is
    // spliced in directly, which gives the same value and only forgoes the faster parse.
    const bool container = !json_text.empty() && (json_text[0] == '{' || json_text[0] == '[');
    if (!container || json_text.size() <= json_parse_threshold) {
        return run_callback_expression(id, json_text);
    }
    // Script engines read a large JSON text faster through JSON.parse than as an object or array
    // literal, which pays off above the threshold.
    std::string literal = "JSON.parse('";
    // An eighth more leaves room for escapes, and 16 covers the 14 characters of the wrapper.
    literal.reserve(json_text.size() + json_text.size() / 8 + 16);
    for (char c : json_text) {
        // The script parser takes one level of backslashes away before JSON.parse sees the text,
        // so the JSON escape \n has to be written \\n here. A bare single quote would end the
        // literal. Going byte by byte suits UTF-8, whose multi-byte sequences contain no ASCII
        // values.
        if (c == '\\' || c == '\'') literal.push_back('\\');
        literal.push_back(c);
    }
    literal += "')";
    // The size compared includes the wrapper and the added backslashes. At the limit or above, the
    // unescaped text is spliced in instead.
    if (literal.size() >= json_parse_limit) return run_callback_expression(id, json_text);
    return run_callback_expression(id, literal);
}

std::string bytes_json(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    // A byte takes at most three digits and a comma, plus the two brackets, so the string does not
    // grow again: 1, 20 and 255 give [1,20,255], and no bytes give [].
    out.reserve(bytes.size() * 4 + 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(bytes[i]);
    }
    out.push_back(']');
    return out;
}

// The .buffer makes the callback receive an ArrayBuffer, the same type the transport hands over
// for a binary response. The result is JavaScript but not JSON, so it belongs in
// run_callback_expression; the check in run_callback_script would refuse it.
std::string bytes_expression(std::span<const std::uint8_t> bytes) {
    return "new Uint8Array(" + bytes_json(bytes) + ").buffer";
}

// Builds a call to a member of the internals object that the core script defines, which holds
// listen and fetchParked. Both parameters are inserted unescaped: `function` follows a dot and
// must be a plain identifier, and `arguments` must be a finished argument list.
std::string bridge_internal_call(std::string_view function, std::string_view arguments) {
    // Rendered once: every parked body and every listener starts this way.
    static const std::string prefix = "window[" + js_string(names::bridge_object) + "][" +
                                      js_string(names::bridge_internals) + "].";
    std::string script;
    script.reserve(prefix.size() + function.size() + arguments.size() + 2);
    script.append(prefix).append(function).append("(").append(arguments).push_back(')');
    return script;
}

std::string fetch_parked_script(std::uint32_t data_id, std::uint32_t callback_id,
                                std::optional<std::uint64_t> index) {
    std::string arguments = std::to_string(data_id) + ", " + std::to_string(callback_id);
    // Tests whether an index is present, not its value, so index 0 is still passed on. Data id 5
    // and callback 9 give (5, 9), and the page hands over the bare response; with index 0 they
    // give (5, 9, 0), and it hands over { message, index }.
    if (index) arguments += ", " + std::to_string(*index);
    return bridge_internal_call("fetchParked", arguments);
}

std::string console_error_script(std::string_view text) {
    return "console.error(" + js_string(text) + ")";
}

}  // namespace halvenor::bridge
