// The page end of the native bridge: the call function, page channels and the per-run key.
// Injected at document start in the top frame, before any page script, so the functions it
// captures here are the engine's own and page code cannot intercept the key through them.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELMORA_INTERNALS__')) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velmora;
  if (!handler) return;

  // Only ever read inside this closure; never stored on an object the page can reach.
  const key = '@VELMORA_BRIDGE_KEY@';
  // This document's address as it starts, before any page script: the program takes calls
  // only from the document it committed, and judges them by its address.
  const doc = String(location.href);

  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const NativeMap = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const schedule = window.setTimeout;

  let nextCallId = 1;
  let nextChannelId = 1;
  const channels = new NativeMap();

  // Posts one call and settles with the native answer. An answer that is not ours (null,
  // malformed, another id) means the call was dropped: the promise then never settles.
  function invoke(cmd, args) {
    return new NativePromise(function (resolve, reject) {
      if (typeof cmd !== 'string') {
        reject('command name must be a string');
        return;
      }
      let argsText;
      try {
        argsText = args === undefined || args === null ? '{}' : stringify(args);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (typeof argsText !== 'string') argsText = '{}';
      const id = nextCallId++;
      // Built as text so that no page-visible object (or toJSON hook) ever holds the key.
      // The key comes first: the program checks those bytes before it parses anything.
      const text = '{"key":' + stringify(key) + ',"doc":' + stringify(doc) + ',"id":' + id +
        ',"cmd":' + stringify(cmd) + ',"args":' + argsText + '}';
      let sent;
      try {
        sent = apply(post, handler, [text]);
      } catch (e) {
        reject(String(e));
        return;
      }
      apply(then, sent, [function (reply) {
        if (typeof reply !== 'string') return;
        let answer;
        try {
          answer = parse(reply);
        } catch (e) {
          return;
        }
        if (!answer || typeof answer !== 'object' || answer.id !== id) return;
        if (answer.ok === true) resolve(answer.value);
        else if (answer.ok === false) reject(answer.error);
      }, function () {}]);
    });
  }

  class Channel {
    constructor(onmessage) {
      const id = nextChannelId++;
      defineProperty(this, 'id', { value: id, enumerable: true });
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      apply(mapSet, channels, [id, { channel: this, next: 0, early: new NativeMap() }]);
    }
    toJSON() {
      return { __velmoraChannel: this.id };
    }
  }

  // Called by native code with the channel's message index, which counts from 0: messages
  // are handed on in index order, early ones held back until their turn.
  function deliver(id, index, message) {
    const entry = apply(mapGet, channels, [id]);
    if (!entry || typeof index !== 'number' || index < entry.next) return;
    apply(mapSet, entry.early, [index, message]);
    while (apply(mapHas, entry.early, [entry.next])) {
      const next = apply(mapGet, entry.early, [entry.next]);
      apply(mapDelete, entry.early, [entry.next]);
      entry.next++;
      try {
        entry.channel.onmessage(next);
      } catch (e) {
        // A failing listener must not stop later messages; report it as uncaught.
        schedule(function () { throw e; }, 0);
      }
    }
  }

  defineProperty(window, '__VELMORA_INTERNALS__', {
    value: freeze({ invoke: invoke, Channel: Channel, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
