// Reports every event the page receives (as observe.js does) and asks for a
// recording once the page is up: with the page's Record button where the page
// has one, else with the command that button sends.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null;
  const wrapper = (e) => {
    report({ kind: 'event', event: e.event, payload: e.payload });
    return pageHandler ? pageHandler(e) : undefined;
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; },
  });
  document.addEventListener('DOMContentLoaded', () => {
    const button = document.getElementById('btnRecord');
    report({ kind: 'loaded', button: Boolean(button) });
    setTimeout(() => {
      if (button) button.click();
      else window.ipc.postMessage(JSON.stringify({ action: 'start_recording' }));
    }, 300);
  });
})();
