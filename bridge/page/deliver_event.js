// Hands one emission to the page's delivery function with the ids of the
// listeners it reaches, all in one evaluation.
//
// Placeholders: LISTENERS_FUNCTION_TEXT and EVENT_TEXT go between single
// quotes as they are: they hold name characters only (letters, digits and
// "-", "/", ":", "_"), never a quote, backslash or line break. PAYLOAD is
// an expression of the payload's value (JSON.parse of its JSON text for an
// object or array); IDS the listener ids, numbers separated by commas.

(function () { const fn = window['@LISTENERS_FUNCTION_TEXT@']; fn && fn({event: '@EVENT_TEXT@', payload: @PAYLOAD@}, [@IDS@]) })()
