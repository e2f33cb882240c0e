// Re-creates a press of the back or forward mouse button in the page: a DOM
// "mousedown" on the element under the pointer.
//
// Placeholders: INIT, the MouseEvent's init dictionary as a JSON object; X and
// Y, the pointer's position in the view, numbers.

(function () {
  const init = @INIT@;
  init.view = window;
  const target = document.elementFromPoint(@X@, @Y@) || document.documentElement || document;
  const proceed = target.dispatchEvent(new MouseEvent('mousedown', init));
})();
