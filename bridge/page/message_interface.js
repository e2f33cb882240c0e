// window.ipc: a frozen object whose postMessage reaches the script message
// handler, the transport the page falls back to when the custom scheme fails.
// Injected first into every document of the main frame.
//
// Placeholders: HANDLER the message handler's name.

(function () {
  // Bound now, before any page script runs, so later changes to the page's
  // objects cannot redirect the fallback transport.
  const handler = window.webkit.messageHandlers[@HANDLER@];
  const post = Function.prototype.call.bind(handler.postMessage, handler);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: function postMessage(message) { post(message); } })
  });
})();
