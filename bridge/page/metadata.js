// The labels of the window and web view that hold the document, as
// bridge.metadata.
//
// Placeholders: BRIDGE; WINDOW_LABEL and WEBVIEW_LABEL, string literals.

Object.defineProperty(window[@BRIDGE@], 'metadata', {
  value: { currentWindow: { label: @WINDOW_LABEL@ }, currentWebview: { label: @WEBVIEW_LABEL@ } }
});
