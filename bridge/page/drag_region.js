// Marked elements become a handle for the window: a press on one asks to
// start a window drag, a double click toggles maximization. The walk goes
// from the press's target outwards; controls the page made clickable end it
// unless they carry the mark themselves. Neither call's result is waited
// for; a refusal is swallowed so that no press leaves an unhandled rejection.
// The window family's init script: it runs in a function scope of its own.
//
// Placeholders: BRIDGE; ATTRIBUTE the marking attribute's name; DRAG and
// MAXIMIZE the two commands, all string literals.

const bridge = window[@BRIDGE@];
const invoke = bridge.invoke;
const then = Function.prototype.call.bind(Promise.prototype.then);
const attribute = @ATTRIBUTE@;
const dragCommand = @DRAG@;
const maximizeCommand = @MAXIMIZE@;
const clickableTags = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const clickableRoles = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];
function ignore() {}
function isClickable(element) {
  if (clickableTags.indexOf(element.tagName.toUpperCase()) !== -1) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabIndex = element.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.indexOf(role) !== -1;
}
function isDragRegion(path) {
  for (let i = 0; i < path.length; i += 1) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) continue;
    const value = element.getAttribute(attribute);
    if (value === null) {
      if (isClickable(element)) return false;
      continue;
    }
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return i === 0;
  }
  return false;
}
document.addEventListener('mousedown', function (event) {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!isDragRegion(event.composedPath())) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  then(invoke(event.detail === 2 ? maximizeCommand : dragCommand), ignore, ignore);
});
