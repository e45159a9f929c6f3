// The "cannot reach the service" page. Everything it shows comes from its own URL, which
// the program builds; the error text is the engine's and is only ever set as text.
(function () {
  'use strict';
  const params = new URLSearchParams(location.search);
  const kind = params.get('kind') === 'tls' ? 'tls' : 'network';
  const host = params.get('host') || '';
  const error = params.get('error') || '';
  const retry = parseInt(params.get('retry') || '-1', 10);
  const target = params.get('url') || '';

  const byId = (id) => document.getElementById(id);
  byId('host').textContent = host;
  byId('error').textContent = error;
  if (kind === 'tls') {
    byId('message').textContent =
      'Velmora did not open the service: the connection is not secure. ' +
      "The server's certificate was not accepted.";
  }

  // Only a service address goes back into the window; anything else stays on this page.
  function goBack() {
    let url;
    try {
      url = new URL(target);
    } catch (e) {
      return;
    }
    if (url.protocol !== 'https:') return;
    byId('next').textContent = 'Trying now…';
    location.href = url.href;
  }
  byId('retry').addEventListener('click', goBack);

  // The program does the retrying; this only says when the next try comes.
  const next = byId('next');
  if (kind === 'network' && retry >= 0) {
    const due = Date.now() + retry * 1000;
    const tick = () => {
      const left = Math.max(0, Math.ceil((due - Date.now()) / 1000));
      next.textContent = left > 0 ? 'Next try in ' + left + ' s.' : 'Trying again…';
      if (left > 0) setTimeout(tick, 500);
    };
    tick();
  }
})();
