// `new Notification(title, options)` keeps giving the page the engine's own notification (its
// events, close(), tag, permission), and the options the engine does not read (a sound, an
// action type, an id and data to echo back in "actionPerformed") go to the notification
// service next to it: the service pairs them with the notification the engine shows by what
// the engine reports of it, its title, body and tag.
(function () {
  'use strict';
  const Engine = window.Notification;
  const internals = window.__VELMORA_INTERNALS__;
  if (typeof Engine !== 'function' || !internals || typeof internals.invoke !== 'function') return;

  const invoke = internals.invoke;
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const then = Promise.prototype.then;
  const getter = (object, name) => {
    const d = Object.getOwnPropertyDescriptor(object, name);
    return d && typeof d.get === 'function' ? d.get : null;
  };
  const titleOf = getter(Engine.prototype, 'title');
  const bodyOf = getter(Engine.prototype, 'body');
  const tagOf = getter(Engine.prototype, 'tag');
  if (!titleOf || !bodyOf || !tagOf) return;
  const ignore = function () {};

  // The options as the page gave them, as JSON, with the title and body the engine read.
  function sent(notification, options) {
    let copy = null;
    if (options !== null && (typeof options === 'object' || typeof options === 'function')) {
      try {
        copy = parse(stringify(options));
      } catch (e) {
        copy = null;  // a cycle or a value JSON has no form for: only what the engine read
      }
    }
    if (copy === null || typeof copy !== 'object' || isArray(copy)) copy = {};
    copy.title = apply(titleOf, notification, []);
    if (Object.prototype.hasOwnProperty.call(copy, 'body')) copy.body = apply(bodyOf, notification, []);
    return copy;
  }

  function describe(notification, options) {
    // Where the engine will not show it, there is nothing to pair.
    if (Engine.permission !== 'granted') return;
    const args = {
      title: apply(titleOf, notification, []),
      body: apply(bodyOf, notification, []),
      tag: apply(tagOf, notification, []),
      options: sent(notification, options),
    };
    apply(then, invoke('plugin:notification|attach_options', args), [ignore, ignore]);
  }

  const Notification = new Proxy(Engine, {
    construct(target, args, newTarget) {
      // Made by the engine, with the engine's checks and errors; a subclass keeps its own.
      const notification = construct(target, args, newTarget === Notification ? target : newTarget);
      try {
        describe(notification, args[1]);
      } catch (e) {
        // The page has its notification; without its options it is shown as the web has it.
      }
      return notification;
    },
  });
  try {
    Object.defineProperty(Engine.prototype, 'constructor', {
      value: Notification, writable: true, configurable: true, enumerable: false,
    });
  } catch (e) {
    // Left as the engine made it.
  }
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });
})();
