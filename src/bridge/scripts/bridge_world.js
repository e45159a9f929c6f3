// The native end's representative in the page: runs in a script world of the program's own,
// which no page script and no frame can enter, and the only place that sees the message
// handler and the per-run key. Injected at document start into the top frame of the
// documents that get the bridge, before any page script runs.
//
// The page's half (internals.js, in the page's world) reaches it only through the shared
// DOM: a call is a CustomEvent on the document whose detail is one string; the answer goes
// back the same way. Only strings cross, so nothing of this world (the key, the handler, its
// functions) can be handed to the page; what a page might inject into a call's text is
// parsed here and written again field by field.
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.velmora;
  if (!handler) return;

  // This document's address and origin as it starts, read in this world, where page code
  // cannot change what location and origin say: the program takes calls only from the
  // document it committed, and judges them by both. An address is not an origin: a
  // document served at the app's address with a sandbox (an upload) has an opaque one, and
  // gets no bridge at all.
  const doc = String(location.href);
  const origin = String(self.origin);
  if (origin === 'null') return;

  const key = '@VELMORA_BRIDGE_KEY@';

  const CALL = 'velmora-bridge-call';
  const ANSWER = 'velmora-bridge-answer';
  // The engine runs the two worlds' document-start scripts in no fixed order: each side
  // says it is there, and the page's half holds its calls until this one is.
  const HELLO = 'velmora-bridge-hello';
  const READY = 'velmora-bridge-ready';
  // Larger calls are dropped here, as the native side would, before a copy is made for it.
  const MAX_CALL_CHARS = 1024 * 1024;
  const MAX_ID = Number.MAX_SAFE_INTEGER;

  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const isSafeInteger = Number.isSafeInteger;
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  // What every message of this document starts with, the key first: the program checks
  // those bytes before it parses anything.
  const head = '{"key":' + stringify(key) + ',"doc":' + stringify(doc) + ',"origin":' +
    stringify(origin) + ',"id":';

  function answer(text) {
    apply(dispatch, target, [new NativeCustomEvent(ANSWER, { detail: text })]);
  }
  // The reply carries the call's id, so one pair of handlers serves every call.
  function onReply(reply) {
    // Not a string (null): the call was dropped; the page's promise stays pending.
    if (typeof reply === 'string') answer(reply);
  }
  function ignore() {}
  function ready() {
    apply(dispatch, target, [new NativeCustomEvent(READY)]);
  }

  function onCall(event) {
    const text = event.detail;
    if (typeof text !== 'string' || text.length > MAX_CALL_CHARS) return;
    let call;
    try {
      call = parse(text);
    } catch (e) {
      return;
    }
    if (!call || typeof call !== 'object') return;
    const id = call.id;
    if (!isSafeInteger(id) || id < 1 || id > MAX_ID) return;
    if (typeof call.cmd !== 'string') return;
    let args = call.args;
    if (args === undefined || args === null) args = {};
    const message = head + id + ',"cmd":' + stringify(call.cmd) + ',"args":' +
      stringify(args) + '}';
    let sent;
    try {
      sent = apply(post, handler, [message]);
    } catch (e) {
      return;
    }
    apply(then, sent, [onReply, ignore]);
  }

  target.addEventListener(CALL, onCall);
  target.addEventListener(HELLO, ready);
  ready();
})();
