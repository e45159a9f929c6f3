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
//
// Calls made in one task go to the program together, in one message (a batch), and the
// answers come back as they are ready, several in one reply: one message per call costs the
// web process more than the calls themselves when a page makes many. A call made alone in
// its task goes by itself, as before batches.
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

  // A batch stays under the program's limit for one message (a MiB of UTF-8): counted in
  // UTF-16 units, each of which is at most three bytes. A call too large to share a message
  // goes alone, for the program's limit to decide.
  const BATCH_CHARS = (1024 * 1024 / 3) | 0;

  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const isSafeInteger = Number.isSafeInteger;
  const slice = String.prototype.slice;
  const join = Array.prototype.join;
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  // What every message of this document starts with, the key first: the program checks
  // those bytes before it parses anything.
  const common = '{"key":' + stringify(key) + ',"doc":' + stringify(doc) + ',"origin":' +
    stringify(origin);
  const head = common + ',"id":';
  const batchHead = common + ',"calls":[';
  const resolved = Promise.resolve();
  const MORE = '{"more":true';
  // Batch messages kept out while answers are still to come. An answer goes back in the
  // first one the program holds, so with a few out the answers of a busy moment go as they
  // are ready, without waiting for a message to make the round trip; with one, calls and
  // answers would cross in lock step.
  const WAITING_BATCHES = 4;
  const startsWith = String.prototype.startsWith;

  let queue = [];       // this task's calls, each {"id":...}
  let queuedChars = 0;
  let flushQueued = false;
  let batchesOut = 0;   // batch messages not answered yet
  let more = false;     // the last batch reply said answers are still to come

  function answer(text) {
    apply(dispatch, target, [new NativeCustomEvent(ANSWER, { detail: text })]);
  }
  // The reply carries the call's id, so one pair of handlers serves every call.
  function onReply(reply) {
    // Not a string (null): the call was dropped; the page's promise stays pending.
    if (typeof reply === 'string') answer(reply);
  }
  function ignore() {}
  // A batch reply: answers, in one text the page's half reads as it is. While the program
  // says more are to come, batch messages are kept out for them to come back in.
  function onBatchReply(reply) {
    batchesOut--;
    if (typeof reply !== 'string') {
      // Dropped: nothing more will come for this document.
      more = false;
      return;
    }
    more = apply(startsWith, reply, [MORE]);
    answer(reply);
    if (more && batchesOut < WAITING_BATCHES) schedule();
  }
  function onBatchLost() {
    batchesOut--;
  }
  function send(message, batch) {
    let sent;
    try {
      sent = apply(post, handler, [message]);
    } catch (e) {
      return;
    }
    if (batch) {
      batchesOut++;
      apply(then, sent, [onBatchReply, onBatchLost]);
    } else {
      apply(then, sent, [onReply, ignore]);
    }
  }
  // At the end of the task: the calls it made, after the page's own reactions to the
  // answers just handed over, which are where its next calls come from.
  function schedule() {
    if (flushQueued) return;
    flushQueued = true;
    apply(then, resolved, [flush]);
  }
  // Also called early, when a call does not fit: the queued microtask then finds less.
  function flush() {
    flushQueued = false;
    const calls = queue;
    queue = [];
    queuedChars = 0;
    if (calls.length === 1 && !more) {
      send(head + apply(slice, calls[0], [6]), false);
    } else if (calls.length > 0) {
      send(batchHead + apply(join, calls, [',']) + ']}', true);
    }
    while (more && batchesOut < WAITING_BATCHES) send(batchHead + ']}', true);
  }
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
    const one = '{"id":' + id + ',"cmd":' + stringify(call.cmd) + ',"args":' +
      stringify(args) + '}';
    const alone = batchHead.length + one.length + 2 > BATCH_CHARS;
    if (alone || batchHead.length + queuedChars + one.length + 2 > BATCH_CHARS) {
      // What is queued goes first, in order.
      flush();
    }
    if (alone) {
      send(head + apply(slice, one, [6]), false);
      return;
    }
    queue[queue.length] = one;
    queuedChars += one.length + 1;
    schedule();
  }

  target.addEventListener(CALL, onCall);
  target.addEventListener(HELLO, ready);
  ready();
})();
