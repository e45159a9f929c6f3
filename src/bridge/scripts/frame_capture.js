// Frames of the document get no camera, microphone or screen: every frame element is given
// a permissions policy that allows none of them, so the engine refuses a frame's own request
// before the program is asked. Runs in the program's private world (page code cannot
// disconnect the observer or call it off), at document start of the top document.
//
// Frame elements are marked as they are inserted, before their document is loaded; a frame
// element's initial empty document, made the moment it is inserted, is reachable only by
// scripts of this document, which may use the camera anyway.
(function () {
  'use strict';
  const POLICY = "camera 'none'; microphone 'none'; display-capture 'none'";
  const getAttribute = Element.prototype.getAttribute;
  const setAttribute = Element.prototype.setAttribute;
  const apply = Reflect.apply;

  function mark(element) {
    if (element.localName !== 'iframe') return;
    if (apply(getAttribute, element, ['allow']) !== POLICY)
      apply(setAttribute, element, ['allow', POLICY]);
  }
  function markAll(root) {
    if (!root || typeof root.querySelectorAll !== 'function') return;
    if (root.localName === 'iframe') mark(root);
    const frames = root.querySelectorAll('iframe');
    for (let i = 0; i < frames.length; i++) mark(frames[i]);
  }

  const observer = new MutationObserver(function (records) {
    for (const record of records) {
      if (record.type === 'attributes') mark(record.target);
      else for (const node of record.addedNodes) markAll(node);
    }
  });
  observer.observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['allow'],
  });
})();
