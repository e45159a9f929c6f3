// Tells page code that it runs inside the desktop application. Read-only.
Object.defineProperty(window, '__VELMORA_DESKTOP__', {
  value: true,
  writable: false,
  configurable: false,
  enumerable: true,
});
