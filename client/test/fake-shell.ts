// A stand-in for the desktop client as a page sees it: the bridge object with
// its callback registry and invoke, the event delivery function and the event
// family's page object, all installed on globalThis, and behind them a
// scripted native side. It is written from the page-visible protocol alone
// and shares no code with the package under test.
//
// Calls and replies travel as the real transport carries them: the payload is
// encoded as JSON (with the bridge's replacer) or sent as bytes, the reply is
// decoded again, and everything the native side does to the page (replies,
// channel messages, event deliveries) happens in a later task, as a script
// evaluated by the web view would.

import { webcrypto } from 'node:crypto';

const BRIDGE = '__HALVENOR_BRIDGE__';
const FLAG = 'isHalvenorShell';
const TO_IPC = '__HALVENOR_TO_IPC__';
const EVENT_INTERNALS = '__HALVENOR_EVENT_INTERNALS__';
const LISTENERS_OBJECT = '__internal_unstable_listeners_object_id__';
const LISTENERS_FUNCTION = '__internal_unstable_listeners_function_id__';
const FETCH_COMMAND = 'plugin:__HALVENOR_CHANNEL__|fetch';
const CHANNEL_HEADER = 'Halvenor-Channel-Id';
const CHANNEL_PREFIX = '__CHANNEL__:';

/**
 * The commands granted to the main window's page: the list
 * acl/granted_commands.txt, which the unit test client_fake_shell_grants_match
 * holds this set to.
 */
export const GRANTED = new Set<string>([
  ...['bundle_type', 'identifier', 'name', 'register_listener', 'remove_listener',
      'supports_multiple_windows', 'shell_version', 'version'].map((c) => `plugin:app|${c}`),
  ...['emit', 'emit_to', 'listen', 'unlisten'].map((c) => `plugin:event|${c}`),
  ...['from_bytes', 'from_path', 'new', 'rgba', 'size'].map((c) => `plugin:image|${c}`),
  ...['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new',
      'popup', 'prepend', 'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu',
      'set_as_help_menu_for_nsapp', 'set_as_window_menu', 'set_as_windows_menu_for_nsapp',
      'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text'].map((c) => `plugin:menu|${c}`),
  ...['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve',
      'resolve_directory'].map((c) => `plugin:path|${c}`),
  'plugin:resources|close',
  ...['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template',
      'set_icon_with_as_template', 'set_menu', 'set_show_menu_on_left_click', 'set_temp_dir_path',
      'set_title', 'set_tooltip', 'set_visible'].map((c) => `plugin:tray|${c}`),
  ...['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size'].map(
    (c) => `plugin:webview|${c}`),
  ...['activity_name', 'available_monitors', 'current_monitor', 'cursor_position',
      'get_all_windows', 'inner_position', 'inner_size', 'internal_toggle_maximize',
      'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused',
      'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized',
      'is_resizable', 'is_visible', 'monitor_from_point', 'outer_position', 'outer_size',
      'primary_monitor', 'scale_factor', 'scene_identifier', 'theme', 'title'].map(
    (c) => `plugin:window|${c}`),
]);

/** A native failure: its text reaches the page as the rejection value. */
export class NativeError {
  constructor(readonly text: string) {}
}

/** One call as the native side received it. */
export interface Call {
  cmd: string;
  /** The decoded JSON arguments, or the raw bytes of a bytes payload. */
  args: any;
  headers: Record<string, string>;
}

export type Handler = (args: any, call: Call) => unknown;

type Target = { kind: string; label?: string };

// Which registered targets an emission with target `emitted` reaches.
function targetReaches(emitted: Target, entry: Target): boolean {
  if (entry.kind === 'Any') return true;
  switch (emitted.kind) {
    case 'Any':
      return true;
    case 'App':
      return entry.kind === 'App';
    case 'AnyLabel':
      return entry.kind !== 'App' && entry.label === emitted.label;
    case 'Window':
    case 'Webview':
    case 'WebviewWindow':
      return (entry.kind === 'AnyLabel' || entry.kind === emitted.kind) &&
        entry.label === emitted.label;
    default:
      return false;
  }
}

const EVENT_NAME = /^[\p{L}\p{N}\-/:_]*$/u;
const TARGET_KINDS = new Set(['Any', 'AnyLabel', 'App', 'Window', 'Webview', 'WebviewWindow']);

function invalidArgs(key: string, command: string, text: string): NativeError {
  return new NativeError(`invalid args \`${key}\` for command \`${command}\`: ${text}`);
}

/** An open page channel on the native side: a callback id and its counter. */
export class NativeChannel {
  sent = 0;
  constructor(private readonly shell: FakeShell, readonly callbackId: number) {}

  /**
   * Sends one message. Small JSON and small byte bodies go inline; larger
   * ones (or any, with `park`) are parked and the page fetches them.
   */
  send(body: unknown, options: { park?: boolean } = {}): number {
    const index = this.sent++;
    const bytes = body instanceof Uint8Array;
    const size = bytes ? body.length : JSON.stringify(body).length;
    if (!options.park && size < (bytes ? 1024 : 8192)) {
      const message = bytes ? copyBuffer(body) : JSON.parse(JSON.stringify(body));
      this.shell.later(() => this.shell.page.runCallback(this.callbackId, { message, index }));
    } else {
      const dataId = this.shell.park(body);
      this.shell.later(() => {
        this.shell.page
          .invoke(FETCH_COMMAND, null, { headers: { [CHANNEL_HEADER]: String(dataId) } })
          .then((response: unknown) =>
            this.shell.page.runCallback(this.callbackId, { message: response, index }))
          .catch((error: unknown) => console.error(error));
      });
    }
    return index;
  }

  /** The native side lets the channel go: the end marker counts the messages. */
  end(): void {
    const index = this.sent;
    this.shell.later(() => this.shell.page.runCallback(this.callbackId, { end: true, index }));
  }
}

function copyBuffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export class FakeShell {
  /** Every call the native side received, in order (channel fetches included). */
  readonly calls: Call[] = [];
  /** Every call of the event page object's `unregisterListener`. */
  readonly unregisterListenerCalls: Array<[string, number]> = [];
  /** The page's console warnings for replies to unknown callbacks. */
  readonly unknownCallbacks: number[] = [];
  /** The native listener registry: event name -> event id -> target. */
  readonly listeners = new Map<string, Map<number, Target>>();
  readonly handlers = new Map<string, Handler>();
  page: any;

  #pending = 0;
  #nextEventId = 0;
  #nextDataId = 0;
  #parked = new Map<number, unknown>();
  #globals = [BRIDGE, FLAG, EVENT_INTERNALS, LISTENERS_FUNCTION, LISTENERS_OBJECT];

  constructor() {
    this.handlers.set('plugin:event|listen', (args) => this.listen(args));
    this.handlers.set('plugin:event|unlisten', (args) => this.unlisten(args));
    this.handlers.set('plugin:event|emit', (args) => {
      this.emitCommand('emit', args.event);
      return this.deliver(args.event, args.payload, { kind: 'Any' });
    });
    this.handlers.set('plugin:event|emit_to', (args) => {
      this.emitCommand('emit_to', args.event);
      return this.deliver(args.event, args.payload, this.checkTarget('emit_to', args.target));
    });
    this.handlers.set(FETCH_COMMAND, (_args, call) => this.fetch(call));
  }

  /** Answers `cmd` with `handler` (a returned value, or a thrown NativeError). */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** The calls of one command. */
  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** The page callbacks currently registered. */
  get callbacks(): Map<number, unknown> {
    return this.page.callbacks;
  }

  install(): this {
    const g = globalThis as any;
    const callbacks = new Map<number, (data: unknown) => void>();
    const shell = this;
    const page: any = { plugins: { path: { sep: '/', delimiter: ':' } } };
    const define = (name: string, value: unknown) =>
      Object.defineProperty(page, name, { value, enumerable: true });

    function transformCallback(callback?: (data: unknown) => void, once?: boolean): number {
      let id: number;
      do {
        id = webcrypto.getRandomValues(new Uint32Array(1))[0];
      } while (callbacks.has(id));
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        return callback && callback(data);
      });
      return id;
    }
    function unregisterCallback(id: number): void {
      callbacks.delete(id);
    }
    function runCallback(id: number, data: unknown): void {
      const callback = callbacks.get(id);
      if (callback) {
        callback(data);
      } else {
        shell.unknownCallbacks.push(id);
      }
    }
    function invoke(cmd: string, payload?: unknown, options?: any): Promise<unknown> {
      if (payload === undefined) payload = {};
      return new Promise((resolve, reject) => {
        const callback = transformCallback((result) => {
          resolve(result);
          unregisterCallback(error);
        }, true);
        const error = transformCallback((failure) => {
          reject(failure);
          unregisterCallback(callback);
        }, true);
        shell.transport({ cmd, callback, error, payload, options });
      });
    }

    define('metadata', { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
    define('transformCallback', transformCallback);
    define('unregisterCallback', unregisterCallback);
    define('runCallback', runCallback);
    define('callbacks', callbacks);
    define('invoke', invoke);
    define('convertFileSrc', (filePath: string, protocol?: string) =>
      `${protocol === undefined ? 'asset' : protocol}://localhost/${encodeURIComponent(filePath)}`);
    this.page = page;

    // The tests remove these again, so unlike the real ones they are configurable.
    Object.defineProperty(g, FLAG, { value: true, configurable: true });
    Object.defineProperty(g, BRIDGE, { value: page, configurable: true });
    Object.defineProperty(g, LISTENERS_FUNCTION, {
      configurable: true,
      value: (event: { event: string; payload: unknown; id?: number }, ids: number[]) => {
        const table = g[LISTENERS_OBJECT];
        const listeners = (table && table[event.event]) || {};
        for (const id of ids) {
          const listener = listeners[id];
          if (listener) {
            event.id = id;
            page.runCallback(listener.handlerId, event);
          }
        }
      },
    });
    Object.defineProperty(g, EVENT_INTERNALS, {
      configurable: true,
      value: Object.freeze({
        unregisterListener(event: string, eventId: number) {
          shell.unregisterListenerCalls.push([event, eventId]);
          const table = g[LISTENERS_OBJECT];
          const listeners = table ? table[event] : undefined;
          const listener = listeners ? listeners[eventId] : undefined;
          if (listener) page.unregisterCallback(listener.handlerId);
        },
      }),
    });
    return this;
  }

  uninstall(): void {
    const g = globalThis as any;
    for (const name of this.#globals) delete g[name];
  }

  /** Runs `work` in a later task, as the web view evaluates a script. */
  later(work: () => void | Promise<void>): void {
    this.#pending += 1;
    setImmediate(async () => {
      try {
        await work();
      } finally {
        this.#pending -= 1;
      }
    });
  }

  /** Resolves once nothing the native side started is still on its way. */
  async settle(): Promise<void> {
    let quiet = 0;
    while (quiet < 3) {
      await new Promise((resolve) => setImmediate(resolve));
      quiet = this.#pending === 0 ? quiet + 1 : 0;
    }
  }

  /** Lets `count` rounds of tasks run; usable inside a native handler. */
  async turns(count = 2): Promise<void> {
    for (let i = 0; i < count; i++) await new Promise((resolve) => setImmediate(resolve));
  }

  park(body: unknown): number {
    const dataId = this.#nextDataId++;
    this.#parked.set(dataId, body);
    return dataId;
  }

  /** The native side of a channel argument, as a command receives it. */
  channel(argument: unknown): NativeChannel {
    if (typeof argument !== 'string') throw new Error(`not a channel argument: ${argument}`);
    const digits = argument.startsWith(CHANNEL_PREFIX) ? argument.slice(CHANNEL_PREFIX.length) : '';
    if (!/^\+?[0-9]+$/.test(digits) || Number(digits) > 0xffffffff) {
      throw new Error(`not a channel argument: ${argument}`);
    }
    return new NativeChannel(this, Number(digits));
  }

  /**
   * A window event by the window rule: listeners whose target is `Any`, or
   * `Window` / `WebviewWindow` with the window's label.
   */
  emitWindowEvent(event: string, payload: unknown, window = 'main'): void {
    this.deliverFiltered(event, payload, (entry) =>
      entry.kind === 'Any' ||
      ((entry.kind === 'Window' || entry.kind === 'WebviewWindow') && entry.label === window));
  }

  /** A native emission to a target (what the emit_to command does). */
  emitTo(target: Target, event: string, payload: unknown): void {
    this.deliver(event, payload, target);
  }

  // The transport: encode as the bridge does, let the native side answer in
  // a later task, decode the reply and settle the call through runCallback.
  transport(message: { cmd: string; callback: number; error: number; payload: unknown; options?: any }): void {
    const { cmd, callback, error, payload, options } = message;
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(options?.headers ?? {})) headers[name] = String(value);
    let args: unknown;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      args = Uint8Array.from(payload instanceof ArrayBuffer ? new Uint8Array(payload) : (payload as any));
    } else {
      args = JSON.parse(JSON.stringify(payload, replacer));
    }
    const call: Call = { cmd, args, headers };
    this.calls.push(call);
    this.later(async () => {
      let id = callback;
      let reply: unknown;
      try {
        if (!GRANTED.has(cmd) && cmd !== FETCH_COMMAND) {
          throw new NativeError(`Command ${cmd} not allowed by ACL`);
        }
        const handler = this.handlers.get(cmd);
        const result = handler ? await handler(args, call) : null;
        reply = result instanceof Uint8Array ? copyBuffer(result)
          : JSON.parse(JSON.stringify(result === undefined ? null : result));
      } catch (failure) {
        if (!(failure instanceof NativeError)) throw failure;
        id = error;
        reply = failure.text;
      }
      this.later(() => this.page.runCallback(id, reply));
    });
  }

  private listen(args: any): number {
    const command = 'listen';
    if (typeof args.event !== 'string') throw invalidArgs('event', command, 'invalid type');
    if (!EVENT_NAME.test(args.event)) {
      throw invalidArgs('event', command,
        'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    }
    const target = this.checkTarget(command, args.target);
    if (!Number.isInteger(args.handler)) throw invalidArgs('handler', command, 'invalid type');
    const id = this.#nextEventId++;
    // The registration script, evaluated in the page before the reply.
    const g = globalThis as any;
    if (!(LISTENERS_OBJECT in g)) {
      Object.defineProperty(g, LISTENERS_OBJECT, { value: Object.create(null), configurable: true });
    }
    const table = g[LISTENERS_OBJECT];
    if (!(args.event in table)) {
      Object.defineProperty(table, args.event, { value: Object.create(null) });
    }
    Object.defineProperty(table[args.event], id, {
      value: { target, handlerId: args.handler },
      configurable: true,
    });
    if (!this.listeners.has(args.event)) this.listeners.set(args.event, new Map());
    this.listeners.get(args.event)!.set(id, target);
    return id;
  }

  private unlisten(args: any): null {
    const set = this.listeners.get(args.event);
    set?.delete(args.eventId);
    if (set && set.size === 0) this.listeners.delete(args.event);
    return null;
  }

  private emitCommand(command: string, event: unknown): void {
    if (typeof event !== 'string' || !EVENT_NAME.test(event)) {
      throw invalidArgs('event', command,
        'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    }
  }

  private checkTarget(command: string, target: any): Target {
    const labelled = target && target.kind !== 'Any' && target.kind !== 'App';
    if (!target || !TARGET_KINDS.has(target.kind) || (labelled && typeof target.label !== 'string')) {
      throw invalidArgs('target', command, `unknown variant ${JSON.stringify(target)}`);
    }
    return labelled ? { kind: target.kind, label: target.label } : { kind: target.kind };
  }

  private deliver(event: string, payload: unknown, target: Target): null {
    this.deliverFiltered(event, payload, (entry) => targetReaches(target, entry));
    return null;
  }

  private deliverFiltered(event: string, payload: unknown, passes: (entry: Target) => boolean): void {
    const set = this.listeners.get(event);
    if (!set) return;
    const ids = [...set].filter(([, entry]) => passes(entry)).map(([id]) => id);
    const payloadJson = JSON.stringify(payload === undefined ? null : payload);
    this.later(() => {
      const fn = (globalThis as any)[LISTENERS_FUNCTION];
      if (fn) fn({ event, payload: JSON.parse(payloadJson) }, ids);
    });
  }

  private fetch(call: Call): unknown {
    const header = call.headers[CHANNEL_HEADER];
    if (header === undefined || !/^\+?[0-9]+$/.test(header)) {
      throw new NativeError('missing channel id header');
    }
    const dataId = Number(header);
    if (!this.#parked.has(dataId)) throw new NativeError('data not found');
    const body = this.#parked.get(dataId);
    this.#parked.delete(dataId);
    return body;
  }
}

// The bridge's JSON replacer: Maps as objects, byte arrays as number arrays,
// objects with the to-IPC method as that method's result.
function replacer(_key: string, item: any): unknown {
  if (item instanceof Map) return Object.fromEntries(item.entries());
  if (item instanceof Uint8Array) return Array.from(item);
  if (item instanceof ArrayBuffer) return Array.from(new Uint8Array(item));
  if (item !== null && typeof item === 'object' && typeof item[TO_IPC] === 'function') {
    return item[TO_IPC]();
  }
  return item;
}
