// Replaces the page's Notification constructor so that notifications become native desktop
// notifications. Runs at document start, after the bridge internals.
(function () {
  'use strict';
  const internals = window.__VELMORA_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') return;
  const invoke = (command, args) => internals.invoke(command, args || {});

  let permissionValue = 'default';
  // Only this script may change the value; page code gets "Readonly property".
  let permissionWritable = false;
  function setPermission(value) {
    permissionWritable = true;
    try {
      Notification.permission = value;
    } finally {
      permissionWritable = false;
    }
  }

  function sendNotification(options) {
    if (typeof options === 'string') options = { title: options };
    return invoke('plugin:notification|notify', { options: options });
  }

  function Notification(title, options) {
    let opts = options === undefined || options === null ? {} : options;
    if (typeof opts === 'object') {
      // The caller's own object is changed and frozen, as the web platform's constructor
      // takes a snapshot of it.
      opts.title = title;
      Object.freeze(opts);
    } else {
      opts = title;
    }
    sendNotification(opts).catch(function () {});
  }

  Notification.requestPermission = async function () {
    const answer = await invoke('plugin:notification|request_permission');
    setPermission(answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer);
    return answer;
  };

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permissionValue;
    },
    set: function (value) {
      if (!permissionWritable) throw new Error('Readonly property');
      permissionValue = value;
    },
  });

  async function isPermissionGranted() {
    if (permissionValue !== 'default') return permissionValue === 'granted';
    return invoke('plugin:notification|is_permission_granted');
  }

  isPermissionGranted().then(
    function (granted) {
      setPermission(granted === true ? 'granted' : granted === false ? 'denied' : 'default');
    },
    function () {}
  );

  window.Notification = Notification;
})();
