// The typed page client of the Halvenor desktop client: calls to native
// commands, events, channels and one module per command family.

export {
  bridge,
  convertFileSrc,
  invoke,
  InvokeError,
  isHalvenorShell,
  metadata,
  NotInShellError,
} from './core.js';
export type { Bridge, BridgeMetadata, InvokeErrorKind, InvokeOptions } from './core.js';
export { Channel } from './channel.js';
export { emit, emitTo, listen, once, WindowEvent } from './event.js';
export type {
  DragPosition,
  Event,
  EventCallback,
  EventTarget,
  EventTargetLike,
  ListenOptions,
  UnlistenFn,
  WindowEventPayloads,
} from './event.js';
export { Resource } from './resources.js';
export { BaseDirectory } from './path.js';
export { Image } from './image.js';
export {
  CheckMenuItem,
  IconMenuItem,
  Menu,
  MenuItem,
  MenuObject,
  PredefinedMenuItem,
  Submenu,
} from './menu.js';

export * as app from './app.js';
export * as event from './event.js';
export * as image from './image.js';
export * as menu from './menu.js';
export * as path from './path.js';
export * as resources from './resources.js';
export * as webview from './webview.js';
export * as window from './window.js';
