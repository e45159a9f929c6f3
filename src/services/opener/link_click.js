// Takes clicks on links that would open a new browsing context (target "_blank", or a
// Ctrl/Shift click) and asks the native opener for them instead. The call is not awaited
// and its outcome is not reported to the page.
(function () {
  'use strict';
  var OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];

  function findLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  function targetOf(link) {
    if (link.hasAttribute && link.hasAttribute('target')) return link.getAttribute('target');
    var doc = link.ownerDocument;
    var base = doc && doc.querySelector ? doc.querySelector('base[target]') : null;
    return base ? base.getAttribute('target') : null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = findLink(event);
    if (!link) return;
    var target = targetOf(link);
    var href = link.href;
    if (!href) return;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;

    var url;
    try {
      url = new URL(href);
    } catch (e) {
      return;
    }
    if (OPENABLE.indexOf(url.protocol) < 0) return;

    event.preventDefault();
    var internals = window.__VELMORA_INTERNALS__;
    if (!internals || typeof internals.invoke !== 'function') return;
    try {
      Promise.resolve(internals.invoke('plugin:opener|open_url', { url: href })).catch(function () {});
    } catch (e) {
      // A bridge that throws instead of rejecting changes nothing for the page.
    }
  });
})();
