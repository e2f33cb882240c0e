// The page-visible names of the desktop client that this package addresses.
// They are a contract with the native side, so each is spelled here once and
// every other module takes it from this file.

/** Page global holding the bridge object. */
export const BRIDGE_OBJECT = '__HALVENOR_BRIDGE__';
/** Page global that is `true` inside the desktop client. */
export const SHELL_FLAG = 'isHalvenorShell';
/** Method name that the bridge calls to serialize an object inside a payload. */
export const TO_IPC = '__HALVENOR_TO_IPC__';
/** Page global holding the event family's `unregisterListener`. */
export const EVENT_INTERNALS = '__HALVENOR_EVENT_INTERNALS__';
/** Prefix of the events that the native side emits for windows and web views. */
export const EVENT_PREFIX = 'halvenor://';
/** Prefix of a channel argument; the page callback id follows it. */
export const CHANNEL_PREFIX = '__CHANNEL__:';
