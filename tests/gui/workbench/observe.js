// Reports every event the page receives, once the page has defined its handler.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  window.__harnessReport = report;
  document.addEventListener('DOMContentLoaded', () => {
    const pageHandler = window.onBackendEvent;
    window.onBackendEvent = (e) => {
      report({ kind: 'event', event: e.event });
      return pageHandler ? pageHandler(e) : undefined;
    };
    report({ kind: 'loaded', title: document.title });
  });
})();
