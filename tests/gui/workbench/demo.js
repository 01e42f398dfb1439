// Clicks "Demo Simulator" once the page is up, then reports the readout and
// the sample count each time the count changes.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  document.addEventListener('DOMContentLoaded', () => {
    const button = Array.from(document.querySelectorAll('button'))
      .find((b) => b.textContent.trim() === 'Demo Simulator');
    report({ kind: 'loaded', found: Boolean(button) });
    setTimeout(() => button && button.click(), 300);
    let lastCount = null;
    const watch = () => {
      const count = document.getElementById('statCount').textContent;
      if (count !== lastCount) {
        lastCount = count;
        report({
          kind: 'reading',
          count: Number(count),
          readout: document.getElementById('readoutValue').textContent,
          min: document.getElementById('statMin').textContent,
        });
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
})();
