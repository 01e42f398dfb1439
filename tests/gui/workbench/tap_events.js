// Lets a case script see every event the page receives: the page's handler is caught as the
// page assigns it and wrapped, so that `onEvent` sees each event just before the page does.
// The tests put this file in front of the case script.
window.tapBackendEvents = (onEvent) => {
  let pageHandler = null;
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () =>
      pageHandler
        ? (e) => {
            onEvent(e);
            return pageHandler(e);
          }
        : undefined,
    set: (fn) => {
      pageHandler = fn;
    },
  });
};
