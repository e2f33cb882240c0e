import { bridge, reportHandlerError } from './core.js';
import { CHANNEL_PREFIX, TO_IPC } from './names.js';

/**
 * A stream of messages from the native side to this page. Pass it as a
 * command argument (it serializes as its channel id); the native side then
 * sends messages, each with its index, and finally an end marker that counts
 * them. Messages can reach the page out of order (large ones are fetched
 * separately), so the channel holds early ones back and hands them to
 * `onmessage` strictly in index order. It closes once every counted message
 * has been handed over, and frees its page callback then.
 *
 * Messages that are ready while no `onmessage` handler is set wait for one.
 */
export class Channel<T = unknown> {
  /** The page callback id that receives this channel's messages. */
  readonly id: number;
  /** Called once, after the last message, when the channel has closed. */
  onclose: (() => void) | undefined;

  #handler: ((message: T) => void) | undefined;
  #next = 0;
  #early = new Map<number, T>();
  #ready: T[] = [];
  #end: number | undefined;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.#handler = onmessage;
    this.id = bridge().transformCallback((data: unknown) => this.#receive(data));
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  set onmessage(handler: ((message: T) => void) | undefined) {
    this.#handler = handler;
    if (handler) {
      for (const message of this.#ready.splice(0)) this.#deliver(message);
    }
  }

  /** True once the channel has ended or was closed by the page. */
  get closed(): boolean {
    return this.#closed;
  }

  /**
   * Stops listening: frees the page callback and drops messages not yet
   * delivered. Messages the native side still sends are then refused by the
   * bridge with a console warning.
   */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#early.clear();
    bridge().unregisterCallback(this.id);
    const onclose = this.onclose;
    if (onclose) {
      try {
        onclose();
      } catch (error) {
        reportHandlerError(error);
      }
    }
  }

  /** The channel argument form: the prefix followed by the callback id. */
  [TO_IPC](): string {
    return CHANNEL_PREFIX + this.id;
  }

  #receive(data: unknown): void {
    if (this.#closed || data === null || typeof data !== 'object') return;
    const { end, index, message } = data as { end?: unknown; index?: unknown; message?: T };
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) return;
    if (end === true) {
      this.#end = index;
    } else if (index >= this.#next && !this.#early.has(index)) {
      // A repeated index is the same message again; the first copy wins.
      this.#early.set(index, message as T);
    }
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next += 1;
      if (this.#handler) {
        this.#deliver(next);
      } else {
        this.#ready.push(next);
      }
    }
    if (this.#end !== undefined && this.#next >= this.#end) this.close();
  }

  #deliver(message: T): void {
    try {
      this.#handler?.(message);
    } catch (error) {
      reportHandlerError(error);
    }
  }
}
