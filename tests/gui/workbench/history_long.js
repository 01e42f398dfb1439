// A long imported session in the History view: the test puts
//   window.historyCase = { csv, pauseMs, exportPng };
// and tap_events.js before this script. Once the page is up it imports the readings file (as
// the host does with the file its open dialog gives), opens History, selects the new session
// and presses Open, and reports what the chart shows of the host's answer: the span, the
// points, the statistics as the page writes them, and how much of the plot's width the line
// covers. With exportPng it then presses Export PNG and reports the host's answer once the
// user has chosen the file.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  const seen = [];
  window.tapBackendEvents((e) => seen.push(e));

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  async function until(what, find, seconds = 60) {
    const end = performance.now() + seconds * 1000;
    for (;;) {
      const found = find();
      if (found) return found;
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  const event = (name, test = () => true, from = 0) => until(name, () => seen.slice(from).find((e) => e.event === name && test(e.payload)));
  const byId = (id) => document.getElementById(id);
  const text = (id) => byId(id).textContent.trim();

  // The share of the plot's pixel columns that the line (or its band) crosses.
  function lineCoverage() {
    const canvas = document.querySelector('#historyChart canvas');
    const over = document.querySelector('#historyChart .u-over');
    const ratio = canvas.width / canvas.clientWidth;
    const left = Math.round(over.offsetLeft * ratio);
    const width = Math.round(over.clientWidth * ratio);
    const data = canvas.getContext('2d').getImageData(left, 0, width, canvas.height).data;
    let covered = 0;
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < canvas.height; y++) {
        const i = (y * width + x) * 4;
        if (data[i + 3] > 20 && data[i + 2] > data[i] + 60) {
          covered++;
          break;
        }
      }
    }
    return covered / width;
  }

  async function run() {
    const wanted = window.historyCase;
    await until('the page to start', () => window.__workbenchTest);
    window.ipc.postMessage(JSON.stringify({ action: 'import_recording', path: wanted.csv }));
    const imported = (await event('session_imported')).payload;
    report({ kind: 'imported', imported });

    byId('btnHistory').click();
    const listed = await event('sessions', (list) => Array.isArray(list) && list.some((s) => s.id === imported.id));
    const index = listed.payload.findIndex((s) => s.id === imported.id);
    const row = document.querySelectorAll('.session-item')[index];
    row.click();
    const rowText = row.innerText.replace(/\s+/g, ' ').trim();
    const asked = seen.length;
    byId('btnSessionOpen').click();
    // The first answer for the session in its own mode: the view as Open set it.
    const ofSession = (h) => h.session === imported.id && h.mode === listed.payload[index].modes[0];
    const answer = (await event('history', ofSession, asked)).payload;
    // The view is asked again as the chart settles; the last answer is the one shown.
    await nextFrame();
    await new Promise((resolve) => setTimeout(resolve, 500));
    await nextFrame();
    const shown = [...seen].reverse().find((e) => e.event === 'history' && ofSession(e.payload)).payload;
    const view = window.__workbenchTest.state().historyView;
    report({
      kind: 'shown',
      rowText,
      view: { session: view.session, fromMs: view.fromMs, toMs: view.toMs, live: view.live, mode: view.mode },
      first: { from_ms: answer.from_ms, to_ms: answer.to_ms },
      answer: { from_ms: shown.from_ms, to_ms: shown.to_ms, bucket_ms: shown.bucket_ms, points: shown.points.length, stats: shown.stats },
      plotPixels: Math.round(document.querySelector('#historyChart .u-over').clientWidth * window.devicePixelRatio),
      stats: ['Count', 'Min', 'Max', 'Mean', 'Stddev'].map((key) => text('historyStat' + key)),
      bucket: text('historyBucketText'),
      empty: byId('historyEmpty').hidden,
      coverage: lineCoverage(),
    });
    if (wanted.exportPng) {
      const from = seen.length;
      byId('btnHistoryPng').click();
      const answer = await until('the chart image saved', () => seen.slice(from).find((e) => e.event === 'chart_saved' || e.event === 'export_error'));
      report({ kind: 'saved', answer, canvasWidth: document.querySelector('#historyChart canvas').width });
    }
    if (wanted.pauseMs) await new Promise((resolve) => setTimeout(resolve, wanted.pauseMs));
    report({ kind: 'done' });
  }

  document.addEventListener('DOMContentLoaded', () =>
    setTimeout(() => run().catch((error) => report({ kind: 'failed', error: String(error) })), 0),
  );
})();
