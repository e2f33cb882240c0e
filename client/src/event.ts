import { bridge, invoke, reportHandlerError } from './core.js';
import { EVENT_INTERNALS, EVENT_PREFIX } from './names.js';
import type { Position, Size, Theme } from './window.js';

/** Which emissions a listener wants, or where an emission goes. */
export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'App' }
  | { kind: 'Window'; label: string }
  | { kind: 'Webview'; label: string }
  | { kind: 'WebviewWindow'; label: string };

/** A target, or a label as shorthand for `{ kind: 'AnyLabel', label }`. */
export type EventTargetLike = EventTarget | string;

/** What a listener receives. */
export interface Event<T> {
  /** The event name. */
  event: string;
  /** The id of the receiving listener registration. */
  id: number;
  /** The emitted payload; `null` when the emitter gave none. */
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;

/**
 * Removes a listener: at once on the page, then on the native side. The
 * promise settles when the native side has dropped it; calling again does
 * nothing more.
 */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** Which emissions to receive; default `{ kind: 'Any' }` (all of them). */
  target?: EventTargetLike;
}

/** The events that the native side emits for windows and web views. */
export const WindowEvent = {
  Resize: `${EVENT_PREFIX}resize`,
  Move: `${EVENT_PREFIX}move`,
  CloseRequested: `${EVENT_PREFIX}close-requested`,
  Destroyed: `${EVENT_PREFIX}destroyed`,
  Focus: `${EVENT_PREFIX}focus`,
  Blur: `${EVENT_PREFIX}blur`,
  ScaleChange: `${EVENT_PREFIX}scale-change`,
  ThemeChanged: `${EVENT_PREFIX}theme-changed`,
  DragEnter: `${EVENT_PREFIX}drag-enter`,
  DragOver: `${EVENT_PREFIX}drag-over`,
  DragDrop: `${EVENT_PREFIX}drag-drop`,
  DragLeave: `${EVENT_PREFIX}drag-leave`,
  WindowCreated: `${EVENT_PREFIX}window-created`,
  WebviewCreated: `${EVENT_PREFIX}webview-created`,
} as const;

/**
 * Pointer position of a drag, relative to the web view in logical pixels
 * (whole numbers).
 */
export interface DragPosition {
  x: number;
  y: number;
}

/** The payload of each window event. Sizes and positions are physical pixels. */
export interface WindowEventPayloads {
  [WindowEvent.Resize]: Size;
  [WindowEvent.Move]: Position;
  [WindowEvent.CloseRequested]: null;
  [WindowEvent.Destroyed]: null;
  [WindowEvent.Focus]: null;
  [WindowEvent.Blur]: null;
  [WindowEvent.ScaleChange]: { scaleFactor: number; size: Size };
  [WindowEvent.ThemeChanged]: Theme;
  [WindowEvent.DragEnter]: { paths: string[]; position: DragPosition };
  [WindowEvent.DragOver]: { position: DragPosition };
  [WindowEvent.DragDrop]: { paths: string[]; position: DragPosition };
  [WindowEvent.DragLeave]: null;
  [WindowEvent.WindowCreated]: { label: string };
  [WindowEvent.WebviewCreated]: { label: string };
}

function toTarget(target: EventTargetLike | undefined): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

/**
 * Registers `handler` for the event named `event` and resolves with the
 * function that removes it. The handler gets its own copy of each event
 * object; an exception it throws is reported and does not keep the event
 * from the other listeners.
 *
 * Window events (the {@link WindowEvent} names) reach listeners whose target
 * is `Any`, or `Window` / `WebviewWindow` with the window's label, but not
 * `AnyLabel` ones (the string shorthand); only the main window's drag events
 * reach every target that carries its label. Only a close-requested listener
 * with a `Window` or `WebviewWindow` target keeps the window open.
 */
export function listen<K extends keyof WindowEventPayloads>(
  event: K,
  handler: EventCallback<WindowEventPayloads[K]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function listen(
  event: string,
  handler: EventCallback<unknown>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  const page = bridge();
  const handlerId = page.transformCallback((delivered: Event<unknown>) => {
    try {
      // The bridge hands one event object to every listener of a delivery
      // and rewrites its id for each, so each handler gets a copy.
      handler({ event: delivered.event, id: delivered.id, payload: delivered.payload });
    } catch (error) {
      reportHandlerError(error);
    }
  });
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: toTarget(options?.target),
      handler: handlerId,
    });
  } catch (error) {
    page.unregisterCallback(handlerId);
    throw error;
  }
  let removed: Promise<void> | undefined;
  return () => {
    if (removed) return removed;
    // Off the page first, so that no delivery already on its way reaches
    // the handler, then off the native side.
    const internals = (globalThis as Record<string, unknown>)[EVENT_INTERNALS] as
      | { unregisterListener?: (event: string, eventId: number) => void }
      | undefined;
    internals?.unregisterListener?.(event, eventId);
    page.unregisterCallback(handlerId);
    removed = invoke<null>('plugin:event|unlisten', { event, eventId }).then(() => undefined);
    return removed;
  };
}

/**
 * Like {@link listen}, for the first matching emission only: the listener
 * removes itself before its handler runs. The returned function removes it
 * earlier.
 */
export function once<K extends keyof WindowEventPayloads>(
  event: K,
  handler: EventCallback<WindowEventPayloads[K]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export function once<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function once(
  event: string,
  handler: EventCallback<unknown>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  // An emission can arrive before the registration's reply, while the
  // remover is not known yet; it is then removed as soon as it is.
  const removeNow = (remove: UnlistenFn) => {
    remove().catch(reportHandlerError);
  };
  unlisten = await listen(
    event,
    (delivered) => {
      if (fired) return;
      fired = true;
      if (unlisten) removeNow(unlisten);
      handler(delivered);
    },
    options,
  );
  if (fired) removeNow(unlisten);
  return unlisten;
}

/** Emits an event to every listener of its name. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>('plugin:event|emit', { event, payload });
}

/** Emits an event to the listeners that match `target`. */
export async function emitTo(
  target: EventTargetLike,
  event: string,
  payload?: unknown,
): Promise<void> {
  await invoke<null>('plugin:event|emit_to', { target: toTarget(target), event, payload });
}
