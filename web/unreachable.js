// The "cannot reach the service" page. What it shows comes from the program, which serves
// its state next to it (unreachable-state.js); nothing in the page's own address counts. The
// error text is the engine's and is only ever set as text.
(async function () {
  'use strict';
  // Both come from the program, as a script of this page's origin: the state, and the
  // page's words in the user's language. The English in the document stays when either is
  // missing. A fresh address each time, so no cached copy answers.
  const given = await new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = 'unreachable-state.js?' + Date.now();
    script.onload = () => resolve(window.velmoraUnreachable || {});
    script.onerror = () => resolve({});
    document.head.appendChild(script);
  });
  const state = given.state && typeof given.state === 'object' ? given.state : {};
  const words = given.words && typeof given.words === 'object' ? given.words : {};
  const say = (key, fallback) => (typeof words[key] === 'string' ? words[key] : fallback);
  const kind = state.kind === 'tls' ? 'tls' : 'network';
  const host = typeof state.host === 'string' ? state.host : '';
  const error = typeof state.error === 'string' ? state.error : '';
  const retry = Number.isInteger(state.retry) ? state.retry : -1;
  const target = typeof state.url === 'string' ? state.url : '';

  const byId = (id) => document.getElementById(id);
  if (typeof words.lang === 'string') document.documentElement.lang = words.lang;
  byId('message').textContent = kind === 'tls' ?
    say('tls', 'Velmora did not open the service: the connection is not secure. ' +
                   "The server's certificate was not accepted.") :
    say('network', byId('message').textContent);
  byId('host-label').textContent = say('host', 'Host:');
  byId('retry').textContent = say('try_now', 'Try now');
  byId('host').textContent = host;
  byId('error').textContent = error;

  // Only a service address goes back into the window; anything else stays on this page.
  function goBack() {
    let url;
    try {
      url = new URL(target);
    } catch (e) {
      return;
    }
    if (url.protocol !== 'https:') return;
    byId('next').textContent = say('trying_now', 'Trying now…');
    location.href = url.href;
  }
  byId('retry').addEventListener('click', goBack);

  // The program does the retrying; this only says when the next try comes.
  const next = byId('next');
  if (kind === 'network' && retry >= 0) {
    const due = Date.now() + retry * 1000;
    const tick = () => {
      const left = Math.max(0, Math.ceil((due - Date.now()) / 1000));
      next.textContent = left > 0 ?
        say('next_try', 'Next try in {seconds} s.').replace('{seconds}', String(left)) :
        say('trying_again', 'Trying again…');
      if (left > 0) setTimeout(tick, 500);
    };
    tick();
  }
})();
