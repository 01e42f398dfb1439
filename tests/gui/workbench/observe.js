// Reports every event the page receives (with its text for serial data): the
// page's handler is caught as the page assigns it, and wrapped.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null;
  const wrapper = (e) => {
    report(e.event === 'uart_rx' ? { kind: 'event', event: e.event, raw: e.payload.raw } : { kind: 'event', event: e.event });
    return pageHandler ? pageHandler(e) : undefined;
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; },
  });
  document.addEventListener('DOMContentLoaded', () => report({ kind: 'loaded', title: document.title }));
})();
