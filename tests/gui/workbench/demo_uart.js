// As demo.js, and shows the UART console once the simulator runs, for the screenshots of
// the serial side.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  document.addEventListener('DOMContentLoaded', () => {
    const button = (text) => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === text);
    const demo = button('Demo Simulator');
    report({ kind: 'loaded', found: Boolean(demo) });
    setTimeout(() => demo && demo.click(), 300);
    setTimeout(() => {
      const tab = document.getElementById('tabBtnUart');
      if (tab) tab.click();
      report({ kind: 'uart-console', shown: Boolean(tab) });
    }, 1500);
  });
})();
