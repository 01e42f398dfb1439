// The page's only contact with the host: commands go out as JSON through
// window.ipc.postMessage, events come in through window.onBackendEvent.
'use strict';

(window.workbenchModules ??= {}).createIpc = function createIpc() {
  function send(action, data) {
    const ipc = window.ipc;
    if (!ipc || typeof ipc.postMessage !== 'function') return;
    const message = { action };
    if (data && typeof data === 'object') {
      for (const key of Object.keys(data)) {
        if (key !== 'action') message[key] = data[key];
      }
    }
    try {
      ipc.postMessage(JSON.stringify(message));
    } catch (e) {
      console.error(e);
    }
  }

  // Hands each event to the handler its name picks from `handlers`, own members only, so
  // "toString" or "__proto__" is no event. Events that arrive before this are lost;
  // ui_ready asks for the state again.
  function listen(handlers) {
    const table = new Map(Object.entries(handlers));
    // The host calls this once per event; a faulty event must not stop the next one.
    window.onBackendEvent = (message) => {
      if (!message || typeof message !== 'object') return;
      const handler = table.get(message.event);
      if (handler === undefined) return;
      try {
        handler(message.payload);
      } catch (e) {
        console.error(e);
      }
    };
  }

  return Object.freeze({ send, listen });
};
