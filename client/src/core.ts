import { BRIDGE_OBJECT, SHELL_FLAG } from './names.js';

/** Extra options of a call; `headers` travel as request headers. */
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** Labels of the window and the web view that hold this document. */
export interface BridgeMetadata {
  currentWindow: { label: string };
  currentWebview: { label: string };
}

/** The members of the page bridge object that this package uses. */
export interface Bridge {
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback?: (data: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
  convertFileSrc(filePath: string, protocol?: string): string;
  readonly metadata: BridgeMetadata;
  plugins: { path?: { sep: string; delimiter: string } };
}

/** Raised when the page does not run inside the desktop client. */
export class NotInShellError extends Error {
  constructor() {
    super(
      `This page is not running inside the Halvenor desktop client: ` +
        `window.${SHELL_FLAG} is not true or window.${BRIDGE_OBJECT} is missing.`,
    );
    this.name = 'NotInShellError';
  }
}

/**
 * What a failure text says, when it is one of the bridge's own refusals:
 * - `not-allowed`: the command is not granted to this page;
 * - `plugin-not-found`: no command family of that name is registered;
 * - `command-not-found`: the family does not handle the command;
 * - `invalid-args`: an argument was missing or of the wrong type;
 * - `other`: a text of the command itself (or a failure that is no text).
 */
export type InvokeErrorKind =
  | 'not-allowed'
  | 'plugin-not-found'
  | 'command-not-found'
  | 'invalid-args'
  | 'other';

/**
 * A failed call. `message` is the native side's failure text exactly as it
 * arrived; `raw` is the value the bridge rejected with, unchanged.
 */
export class InvokeError extends Error {
  readonly command: string;
  readonly raw: unknown;
  readonly kind: InvokeErrorKind;

  constructor(command: string, raw: unknown) {
    super(failureText(raw));
    this.name = 'InvokeError';
    this.command = command;
    this.raw = raw;
    this.kind = typeof raw === 'string' ? classify(command, raw) : 'other';
  }
}

// Failures of this client are JSON strings; anything else is described as
// faithfully as it can be without losing the original, which stays in `raw`.
function failureText(raw: unknown): string {
  if (typeof raw === 'string') return raw;
  if (raw instanceof Error) return raw.message;
  try {
    const text = JSON.stringify(raw);
    if (text !== undefined) return text;
  } catch {
    // Falls through to the plain conversion below.
  }
  return String(raw);
}

function classify(command: string, text: string): InvokeErrorKind {
  if (text === `Command ${command} not allowed by ACL`) return 'not-allowed';
  if (command.startsWith('plugin:')) {
    const rest = command.slice('plugin:'.length);
    const bar = rest.indexOf('|');
    const family = bar < 0 ? rest : rest.slice(0, bar);
    const name = bar < 0 ? '' : rest.slice(bar + 1).split('|')[0];
    if (text === `plugin ${family} not found`) return 'plugin-not-found';
    if (text === `Command ${name} not found`) return 'command-not-found';
  } else if (text === `Command ${command} not found`) {
    return 'command-not-found';
  }
  if (text.startsWith('invalid args `')) return 'invalid-args';
  return 'other';
}

/** True when the page runs inside the desktop client and its bridge is there. */
export function isHalvenorShell(): boolean {
  const page = globalThis as Record<string, unknown>;
  const bridge = page[BRIDGE_OBJECT] as Partial<Bridge> | undefined;
  return page[SHELL_FLAG] === true && typeof bridge?.invoke === 'function';
}

/** The page bridge object; throws {@link NotInShellError} outside the client. */
export function bridge(): Bridge {
  if (!isHalvenorShell()) throw new NotInShellError();
  return (globalThis as Record<string, unknown>)[BRIDGE_OBJECT] as Bridge;
}

/**
 * Calls a native command by its identifier ("plugin:" family "|" command).
 * Resolves with the command's result; rejects with an {@link InvokeError}
 * carrying the failure text unchanged, or with a {@link NotInShellError}.
 * Without a payload the command receives an empty object.
 */
export async function invoke<T = unknown>(
  cmd: string,
  payload?: unknown,
  options?: InvokeOptions,
): Promise<T> {
  const page = bridge();
  try {
    return (await page.invoke(cmd, payload, options)) as T;
  } catch (failure) {
    throw new InvokeError(cmd, failure);
  }
}

/** The labels of the window and web view that hold this document. */
export function metadata(): BridgeMetadata {
  return bridge().metadata;
}

/**
 * A URL for a file path under a custom scheme: scheme + "://localhost/" and
 * the percent-encoded path. The client serves no "asset" scheme, so URLs made
 * with the default scheme do not load.
 */
export function convertFileSrc(filePath: string, protocol?: string): string {
  return bridge().convertFileSrc(filePath, protocol);
}

/**
 * Reports an error thrown by a page handler without stopping the delivery
 * that called it: the page's global error reporting when it has one, else
 * the console.
 */
export function reportHandlerError(error: unknown): void {
  const page = globalThis as { reportError?: (error: unknown) => void };
  if (typeof page.reportError === 'function') {
    page.reportError(error);
  } else {
    console.error(error);
  }
}
