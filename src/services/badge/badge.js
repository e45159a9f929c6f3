// The web's Badging API for the main window's pages: navigator.setAppBadge(count) and
// navigator.clearAppBadge() show the unread count on the launcher and the tray icon.
// Runs at document start, after the bridge internals.
(function () {
  'use strict';
  const internals = window.__VELMORA_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') return;

  // One call at a time, so the badge ends as the page's last call left it even though the
  // native side may answer calls in any order.
  let queue = Promise.resolve();
  function send(count) {
    const call = queue.then(function () {
      return internals.invoke('plugin:badge|set_badge', { count: count });
    });
    queue = call.catch(function () {});
    return call.then(function () {
      return undefined;
    });
  }

  function setAppBadge(contents) {
    // No argument (or undefined): a flag without a number, shown as a dot.
    if (contents === undefined) return send(null);
    if (typeof contents !== 'number' || !Number.isSafeInteger(contents) || contents < 0) {
      return Promise.reject(
        new TypeError("Failed to execute 'setAppBadge': the count must be a non-negative integer.")
      );
    }
    return send(contents);
  }

  function clearAppBadge() {
    return send(0);
  }

  for (const [name, fn] of [
    ['setAppBadge', setAppBadge],
    ['clearAppBadge', clearAppBadge],
  ]) {
    Object.defineProperty(navigator, name, { value: fn, configurable: true, writable: true });
  }

  // A new document starts without a badge: a reload clears what the last one set.
  send(0).catch(function () {});
})();
