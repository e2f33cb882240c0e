// Re-creates a release of the back or forward mouse button in the page: a DOM
// "mouseup" on the element under the pointer, followed, unless the page
// cancelled it, by the history step the button stands for.
//
// Placeholders: INIT, the MouseEvent's init dictionary as a JSON object; X and
// Y, the pointer's position in the view, numbers; HISTORY_STEP, the name of the
// History method to call, back or forward.

(function () {
  const init = @INIT@;
  init.view = window;
  const target = document.elementFromPoint(@X@, @Y@) || document.documentElement || document;
  const proceed = target.dispatchEvent(new MouseEvent('mouseup', init));
  if (proceed) { window.history.@HISTORY_STEP@(); }
})();
