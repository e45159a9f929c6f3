// The page-global bridge object, window.__VELMORA__: a core namespace, one namespace per
// desktop service and thin namespaces for the framework's built-in modules. Everything goes
// through the internals' invoke; which calls are admitted is decided natively.
(function () {
  'use strict';
  const internals = window.__VELMORA_INTERNALS__;
  if (!internals || Object.prototype.hasOwnProperty.call(window, '__VELMORA__')) return;
  const invoke = internals.invoke;
  const Channel = internals.Channel;
  const MAIN = 'main';

  function pluginInvoke(plugin, command, args) {
    return invoke('plugin:' + plugin + '|' + command, args || {});
  }

  function addPluginListener(plugin, event, cb) {
    const handler = new Channel(cb);
    return pluginInvoke(plugin, 'register_listener', { event: event, handler: handler })
      .then(function () {
        return {
          unregister: function () {
            return pluginInvoke(plugin, 'remove_listener', { event: event, channelId: handler.id });
          },
        };
      });
  }

  const core = {
    invoke: invoke,
    Channel: Channel,
    addPluginListener: addPluginListener,
    checkPermissions: function (plugin) { return pluginInvoke(plugin, 'check_permissions'); },
    requestPermissions: function (plugin) { return pluginInvoke(plugin, 'request_permissions'); },
    // The asset protocol is off in this application, so such URLs do not load; the helper
    // exists for pages written against the full interface.
    convertFileSrc: function (path, protocol) {
      return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
    },
  };

  // ---- notification ----
  const ScheduleEvery = Object.freeze({
    Year: 'year', Month: 'month', TwoWeeks: 'twoWeeks', Week: 'week',
    Day: 'day', Hour: 'hour', Minute: 'minute', Second: 'second',
  });
  const Importance = Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 });
  const Visibility = Object.freeze({ Secret: -1, Private: 0, Public: 1 });
  const Schedule = Object.freeze({
    at: function (date, repeating, allowWhileIdle) {
      return { at: { date: date, repeating: !!repeating, allowWhileIdle: !!allowWhileIdle } };
    },
    interval: function (interval, allowWhileIdle) {
      return { interval: { interval: interval, allowWhileIdle: !!allowWhileIdle } };
    },
    every: function (kind, count, allowWhileIdle) {
      return { every: { interval: kind, count: count, allowWhileIdle: !!allowWhileIdle } };
    },
  });

  const notification = {
    ScheduleEvery: ScheduleEvery,
    Importance: Importance,
    Visibility: Visibility,
    Schedule: Schedule,
    // Through the (replaced) web notification constructor, as page code would.
    sendNotification: function (options) {
      if (typeof options === 'string') new window.Notification(options);
      else new window.Notification(options.title, options);
    },
    requestPermission: function () { return window.Notification.requestPermission(); },
    isPermissionGranted: function () {
      if (window.Notification.permission !== 'default') {
        return Promise.resolve(window.Notification.permission === 'granted');
      }
      return pluginInvoke('notification', 'is_permission_granted');
    },
    registerActionTypes: function (types) {
      return pluginInvoke('notification', 'register_action_types', { types: types });
    },
    removeActive: function (notifications) {
      return pluginInvoke('notification', 'remove_active', { notifications: notifications });
    },
    removeAllActive: function () { return pluginInvoke('notification', 'remove_active'); },
    pending: function () { return pluginInvoke('notification', 'get_pending'); },
    active: function () { return pluginInvoke('notification', 'get_active'); },
    cancel: function (notifications) {
      return pluginInvoke('notification', 'cancel', { notifications: notifications });
    },
    cancelAll: function () { return pluginInvoke('notification', 'cancel'); },
    channels: function () { return pluginInvoke('notification', 'list_channels'); },
    createChannel: function (channel) {
      return pluginInvoke('notification', 'create_channel', channel);
    },
    removeChannel: function (id) {
      return pluginInvoke('notification', 'delete_channel', { id: id });
    },
    onAction: function (cb) { return addPluginListener('notification', 'actionPerformed', cb); },
    onNotificationReceived: function (cb) {
      return addPluginListener('notification', 'notification', cb);
    },
  };

  // ---- autostart ----
  const autostart = {
    enable: function () { return pluginInvoke('autostart', 'enable'); },
    disable: function () { return pluginInvoke('autostart', 'disable'); },
    isEnabled: function () { return pluginInvoke('autostart', 'is_enabled'); },
  };

  // ---- opener ----
  const opener = {
    openUrl: function (url, openWith) {
      return pluginInvoke('opener', 'open_url', { url: url, with: openWith });
    },
    openPath: function (path, openWith) {
      return pluginInvoke('opener', 'open_path', { path: path, with: openWith });
    },
    revealItemInDir: function (paths) {
      return pluginInvoke('opener', 'reveal_item_in_dir',
        { paths: Array.isArray(paths) ? paths : [paths] });
    },
  };

  // ---- window state ----
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });
  function flagsOrAll(flags) { return flags === undefined ? StateFlags.ALL : flags; }
  const windowState = {
    StateFlags: StateFlags,
    filename: function () { return pluginInvoke('window-state', 'filename'); },
    restoreState: function (label, flags) {
      return pluginInvoke('window-state', 'restore_state', { label: label, flags: flagsOrAll(flags) });
    },
    restoreStateCurrent: function (flags) {
      return pluginInvoke('window-state', 'restore_state', { label: MAIN, flags: flagsOrAll(flags) });
    },
    saveWindowState: function (flags) {
      return pluginInvoke('window-state', 'save_window_state', { flags: flagsOrAll(flags) });
    },
  };

  // ---- the framework's built-in modules: thin, and refused by the permission check ----
  function windowCall(command, args) {
    const a = Object.assign({ label: MAIN }, args || {});
    return pluginInvoke('window', command, a);
  }
  function currentWindow() {
    const w = { label: MAIN };
    ['show', 'hide', 'close', 'minimize', 'unminimize', 'maximize', 'unmaximize',
      'toggle_maximize', 'start_dragging', 'set_focus', 'is_visible', 'is_maximized',
      'inner_size', 'outer_position', 'title'].forEach(function (command) {
      const name = command.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
      w[name] = function () { return windowCall(command); };
    });
    return w;
  }
  const app = {
    getName: function () { return pluginInvoke('app', 'name'); },
    getVersion: function () { return pluginInvoke('app', 'version'); },
    getIdentifier: function () { return pluginInvoke('app', 'identifier'); },
    show: function () { return pluginInvoke('app', 'app_show'); },
    hide: function () { return pluginInvoke('app', 'app_hide'); },
  };
  const event = {
    listen: function (name, cb) {
      const handler = new Channel(cb);
      return pluginInvoke('event', 'listen', { event: name, target: { kind: 'Any' }, handler: handler });
    },
    emit: function (name, payload) {
      return pluginInvoke('event', 'emit', { event: name, payload: payload });
    },
  };
  const image = {
    fromBytes: function (bytes) { return pluginInvoke('image', 'from_bytes', { bytes: bytes }); },
  };
  const menu = {
    create: function (options) { return pluginInvoke('menu', 'new', { kind: 'Menu', options: options || {} }); },
  };
  const path = {
    resolveDirectory: function (directory, p) {
      return pluginInvoke('path', 'resolve_directory', { directory: directory, path: p });
    },
  };
  const tray = {
    create: function (options) { return pluginInvoke('tray', 'new', { options: options || {} }); },
  };
  const webview = {
    getAll: function () { return pluginInvoke('webview', 'get_all_webviews'); },
  };
  const windowNs = {
    getCurrentWindow: currentWindow,
    getAll: function () { return pluginInvoke('window', 'get_all_windows'); },
  };
  function Size(kind) {
    return function (width, height) { this.type = kind; this.width = width; this.height = height; };
  }
  function Position(kind) {
    return function (x, y) { this.type = kind; this.x = x; this.y = y; };
  }
  const dpi = {
    LogicalSize: Size('Logical'), PhysicalSize: Size('Physical'),
    LogicalPosition: Position('Logical'), PhysicalPosition: Position('Physical'),
  };

  Object.defineProperty(window, '__VELMORA__', {
    value: {
      core: core,
      notification: notification,
      autostart: autostart,
      opener: opener,
      windowState: windowState,
      app: app,
      event: event,
      image: image,
      menu: menu,
      path: path,
      tray: tray,
      webview: webview,
      window: windowNs,
      dpi: dpi,
    },
    writable: false,
    configurable: false,
    enumerable: true,
  });

  // Drag regions: a window command the permission check refuses, so this does nothing here;
  // kept so pages written for the full interface behave the same.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-velmora-drag-region]')) return;
    const command = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    windowCall(command).catch(function () {});
  });
})();
