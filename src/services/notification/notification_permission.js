// Notification.requestPermission() answers with the permission the page already has, as
// the web platform says it should: the engine would ask again and answer "denied" even
// where it reports "granted". Only a page whose permission is still undecided is asked.
(function () {
  'use strict';
  const Notification = window.Notification;
  if (typeof Notification !== 'function' || typeof Notification.requestPermission !== 'function') return;
  const ask = Notification.requestPermission;
  Object.defineProperty(Notification, 'requestPermission', {
    configurable: true,
    enumerable: true,
    writable: true,
    value: function requestPermission(callback) {
      const known = Notification.permission;
      const answer = known === 'default' ? ask.call(Notification) : Promise.resolve(known);
      // The older form passes a callback; both are served.
      if (typeof callback === 'function') answer.then(function (value) { callback(value); });
      return answer;
    },
  });
})();
