// Reports every event the page receives (as observe.js does) and presses the
// page's Record button once the page is up.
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
    setTimeout(() => button && button.click(), 300);
  });
})();
