// Settings across two starts. With no serial settings kept (the first start) it changes the port, the
// baud rate and the mode as a user would and reports 'changed'; with settings kept (the
// second) it reports what the page shows.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  let pageHandler = null;
  const afterSettings = (kept) => {
    const test = window.__workbenchTest;
    if (!kept.serial) {
      const port = document.getElementById('uartCustomPort');
      port.value = '/dev/ttyLUMERITH9';
      port.dispatchEvent(new Event('input'));
      const baud = document.getElementById('uartBaudSelect');
      baud.value = '9600';
      baud.dispatchEvent(new Event('change'));
      document.querySelector('[data-mode="capacitance"]').click();
      report({ kind: 'changed' });
      return;
    }
    const state = test.state();
    report({ kind: 'restored', port: state.uartConfig.port_name, baud: state.uartConfig.baud_rate, mode: state.mode });
  };
  const wrapper = (e) => {
    const result = pageHandler ? pageHandler(e) : undefined;
    if (e.event === 'settings') setTimeout(() => afterSettings(e.payload), 0);
    return result;
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; },
  });
})();
