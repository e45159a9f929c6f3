// Tells page code that it runs inside the desktop application. Read-only. Not for a
// document with an opaque origin, which gets nothing of the program's (see internals.js).
if (self.origin !== 'null') {
  Object.defineProperty(window, '__VELMORA_DESKTOP__', {
    value: true,
    writable: false,
    configurable: false,
    enumerable: true,
  });
}
