// The page end of the native bridge: the call function and page channels. It runs in the
// page's own world and holds nothing secret: a call is handed, as text, to the bridge's
// private world (bridge_world.js), which adds what the program checks and posts it.
// Injected at document start in the top frame, before any page script.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELMORA_INTERNALS__')) return;
  // A document with an opaque origin (one served at the app's address with a sandbox, an
  // upload) is not the app, whatever its address: no bridge at all. Read before any page
  // script has run, so the page has had no chance to change what it says.
  if (self.origin === 'null') return;

  const CALL = 'velmora-bridge-call';
  const ANSWER = 'velmora-bridge-answer';
  // The engine runs the two worlds' document-start scripts in no fixed order: calls made
  // before the private world has said it is there wait for it, in order.
  const HELLO = 'velmora-bridge-hello';
  const READY = 'velmora-bridge-ready';

  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const NativePromise = Promise;
  const NativeMap = Map;
  const NativeCustomEvent = CustomEvent;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const schedule = window.setTimeout;
  const target = document;

  let nextCallId = 1;
  let nextChannelId = 1;
  const channels = new NativeMap();
  const waiting = new NativeMap();  // call id -> {resolve, reject}
  let ready = false;
  let held = [];  // call texts made before the private world was there

  function send(text) {
    apply(dispatch, target, [new NativeCustomEvent(CALL, { detail: text })]);
  }
  apply(listen, target, [READY, function () {
    if (ready) return;
    ready = true;
    const calls = held;
    held = null;
    for (let i = 0; i < calls.length; i++) send(calls[i]);
  }]);

  function settle(answer) {
    if (!answer || typeof answer !== 'object') return;
    const call = apply(mapGet, waiting, [answer.id]);
    if (!call) return;
    if (answer.ok === true) call.resolve(answer.value);
    else if (answer.ok === false) call.reject(answer.error);
    else return;
    apply(mapDelete, waiting, [answer.id]);
  }
  // Answers come back as text: one answer, or several ({"more", "answers": [...]}) for calls
  // that went together. One that is not for a waiting call is ignored.
  apply(listen, target, [ANSWER, function (event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let answer;
    try {
      answer = parse(text);
    } catch (e) {
      return;
    }
    if (!answer || typeof answer !== 'object') return;
    const answers = answer.answers;
    if (!isArray(answers)) {
      settle(answer);
      return;
    }
    for (let i = 0; i < answers.length; i++) settle(answers[i]);
  }]);

  // Hands one call over and settles with the native answer. A call the program drops is
  // never answered: its promise then never settles.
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
      apply(mapSet, waiting, [id, { resolve: resolve, reject: reject }]);
      const text = '{"id":' + id + ',"cmd":' + stringify(cmd) + ',"args":' + argsText + '}';
      if (ready) send(text);
      else held[held.length] = text;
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

  // Asks the private world to say it is there, in case it started first.
  apply(dispatch, target, [new NativeCustomEvent(HELLO)]);

  defineProperty(window, '__VELMORA_INTERNALS__', {
    value: freeze({ invoke: invoke, Channel: Channel, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
