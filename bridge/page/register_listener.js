// Records a listener the native side registered for this document, through
// the bridge's own listen function, captured before any page script ran.
//
// Placeholders: BRIDGE and INTERNALS; EVENT, the name as a string literal;
// ID and HANDLER_ID, numbers; TARGET, the target's JSON object.

window[@BRIDGE@][@INTERNALS@].listen(@EVENT@, @ID@, @TARGET@, @HANDLER_ID@)
