// The page-global shell flag and the read-only bridge object every later
// script hangs its members on.
//
// Placeholders: FLAG and BRIDGE, the two globals' names.

Object.defineProperty(window, @FLAG@, { value: true });
if (!(@BRIDGE@ in window)) {
  Object.defineProperty(window, @BRIDGE@, { value: { plugins: {} } });
}
