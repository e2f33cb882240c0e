// The event family's page object with unregisterListener(event, eventId),
// which removes the listener's callback from the page (not its table entry,
// and not the native registration). The family's init script: it runs in a
// function scope of its own, bound when the document starts, before any page
// script can run.
//
// Placeholders: BRIDGE, EVENT_INTERNALS and LISTENERS_OBJECT, string literals.

const bridge = window[@BRIDGE@];
Object.defineProperty(window, @EVENT_INTERNALS@, {
  value: Object.freeze({
    unregisterListener: function unregisterListener(event, eventId) {
      (function () {
        const table = window[@LISTENERS_OBJECT@];
        const listeners = table ? table[event] : undefined;
        const listener = listeners ? listeners[eventId] : undefined;
        if (listener) bridge.unregisterCallback(listener.handlerId);
      })();
    }
  })
});
