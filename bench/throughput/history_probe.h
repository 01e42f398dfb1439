#pragma once

// The page script of bench_page_stream's "history" mode: it tells when the window fills the
// screen, opens the History view when told (a ble_error "__history_open__" marker), turns the
// mouse wheel over its chart while the stream runs, and after the stream times redraws of
// 2,000 points. The view shows the whole session, which the first stream began, so that every
// span the wheel gives holds readings.
//
// Each wheel turn is a WheelEvent dispatched on the chart's plot area, timed from just before
// it to the paint after two draws: the chart moved to the new span at once, and the chart
// drawn with the host's answer for that span. "The paint after a draw" is a message posted
// once the rendering update that holds the draw is over: at once for a draw inside an
// animation frame, else from the next frame. uPlot's constructor is wrapped as the page's
// script defines it, to see each draw of the chart; the page itself is not changed.
//
// It answers the stream checker through window.__streamProbe: marker(payload) takes the
// markers meant for it, history(payload) sees each history event, started() and ended()
// bracket each stream.
namespace lumerith::bench {

inline constexpr const char* kHistoryProbe = R"js(
(() => {
  const post = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  const WHEEL_GAP_MS = 300, WHEEL_TIMEOUT_MS = 2000, NOTCH = 1.25;
  const REDRAW_POINTS = 2000, REDRAWS = 100;

  let RealPlot = null, plot = null, drawStartedAt = 0, afterDraw = null;
  function ProbedPlot(options, data, target) {
    const hooks = (options.hooks ??= {});
    (hooks.drawClear ??= []).push(() => { drawStartedAt = performance.now(); });
    (hooks.draw ??= []).push((u) => { if (afterDraw !== null) afterDraw(u); });
    plot = new RealPlot(options, data, target);
    return plot;
  }
  Object.defineProperty(window, 'uPlot', {
    configurable: true,
    get: () => (RealPlot === null ? undefined : ProbedPlot),
    set: (v) => { RealPlot = v; Object.setPrototypeOf(ProbedPlot, v); },
  });

  // Whether a draw happens inside an animation frame: a frame's own microtasks (uPlot draws
  // in one) run before the one queued after the callback.
  const realRaf = window.requestAnimationFrame.bind(window);
  let inFrame = false;
  const frameOver = () => { inFrame = false; };
  window.requestAnimationFrame = (fn) => realRaf((t) => {
    inFrame = true;
    try { fn(t); } finally { queueMicrotask(frameOver); }
  });
  // fn(time) once the draw just made is painted; one channel per kind of wait.
  const painter = () => {
    const channel = new MessageChannel();
    let pending = null;
    channel.port1.onmessage = () => { const fn = pending; pending = null; if (fn) fn(performance.now()); };
    return (fn) => {
      pending = fn;
      if (inFrame) channel.port2.postMessage(0);
      else realRaf(() => channel.port2.postMessage(0));
    };
  };
  const movedPainted = painter(), redrawnPainted = painter();

  const percentiles = (values) => {
    const v = [...values].sort((a, b) => a - b);
    const at = (p) => (v.length ? v[Math.min(v.length - 1, Math.ceil(p * v.length) - 1)] : -1);
    return { n: v.length, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: v.length ? v[v.length - 1] : -1 };
  };
  const view = () => window.__workbenchTest.state().historyView;
  const sizes = () => ({
    window_w: window.innerWidth, window_h: window.innerHeight, dpr: window.devicePixelRatio,
    chart_w: plot ? plot.width : 0, chart_h: plot ? plot.height : 0,
  });

  // The wheel turns: in and out by a notch in turn, at the middle of the plot area.
  let opened = false, wheeling = false, turn = 0, wheel = null, timedOut = 0;
  const moved = [], answered = [], answerDrawn = [], redrawn = [], slowTurns = [];
  function turnWheel() {
    if (!wheeling) return;
    const deltaY = turn++ % 2 === 0 ? -100 : 100;
    const before = view().spanMs;
    const box = plot.over.getBoundingClientRect();
    const w = { span: before * Math.pow(NOTCH, deltaY / 100), answer: null, movedDrawn: false, timer: 0 };
    wheel = w;
    afterDraw = (u) => drawnAfterWheel(w, u);
    w.at = performance.now();
    plot.over.dispatchEvent(new WheelEvent('wheel', {
      deltaY, deltaMode: 0, bubbles: true, cancelable: true,
      clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
    }));
    w.timer = setTimeout(() => { timedOut++; nextTurn(); }, WHEEL_TIMEOUT_MS);
  }
  function drawnAfterWheel(w, u) {
    if (!w.movedDrawn) {
      w.movedDrawn = true;
      movedPainted((t) => moved.push(t - w.at));
      return;
    }
    const a = w.answer;
    if (a === null || u.data[0].length !== a.n || (a.n > 0 && u.data[0][0] !== a.first)) return;
    afterDraw = null;
    answerDrawn.push(performance.now() - w.at);
    redrawnPainted((t) => {
      if (wheel !== w) return;
      redrawn.push(t - w.at);
      if (t - w.at > 45 && window.__stallProbe) slowTurns.push({ answered: w.answeredAt - w.at, ...window.__stallProbe.timeline(w.at, t) });
      clearTimeout(w.timer);
      nextTurn();
    });
  }
  function nextTurn() {
    wheel = null;
    afterDraw = null;
    if (wheeling) setTimeout(turnWheel, WHEEL_GAP_MS);
  }

  // Redraws of 2,000 points spread over the plot, each to a new x range as a wheel turn or a
  // pan gives, started in an animation frame as the page's own drawing is.
  function measureRedraws(done) {
    const t1 = Date.now(), t0 = t1 - 10 * 60 * 1000, n = REDRAW_POINTS;
    const times = [], means = [], mins = [], maxs = [];
    for (let i = 0; i < n; i++) {
      times.push(t0 + ((i + 0.5) * (t1 - t0)) / n);
      const mean = 3.3 + 0.2 * Math.sin(i / 40) + 0.05 * (((i * 7919) % 13) / 13 - 0.5);
      means.push(mean);
      mins.push(mean - 0.02 - 0.01 * ((i * 31) % 7) / 7);
      maxs.push(mean + 0.02 + 0.01 * ((i * 17) % 5) / 5);
    }
    plot.setData([times, means, mins, maxs]);
    const draws = [], computed = [], painted = [];
    let k = 0;
    const round = () => window.requestAnimationFrame(() => {
      const at = performance.now();
      afterDraw = () => {
        afterDraw = null;
        const drawnAt = performance.now();
        draws.push(drawnAt - drawStartedAt);
        computed.push(drawnAt - at);
        redrawnPainted((t) => {
          painted.push(t - at);
          if (++k < REDRAWS) round();
          else done({ draw: percentiles(draws), commit: percentiles(computed), painted: percentiles(painted) });
        });
      };
      plot.setScale('x', { min: t0 + (k % 2), max: t1 });
    });
    round();
  }

  function openHistory() {
    document.getElementById('btnHistory').click();
    const select = document.getElementById('historyModeSelect');
    select.value = 'voltage';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    // The whole session shown, so that every span the wheel gives holds readings: the
    // session is as old as the first stream.
    const ready = () => {
      const v = view();
      if (v.open && v.spanMs === 600000) document.querySelector('.history-span[data-span="all"]').click();
      if (plot !== null && v.open && v.spanMs !== 600000 && v.inFlight === null) {
        post({ kind: 'history_ready', span_ms: view().spanMs, ...sizes() });
      } else {
        setTimeout(ready, 100);
      }
    };
    setTimeout(ready, 500);
  }

  // The harness makes the window the screen's size once the page is ready; the stream waits.
  let sizedTold = false;
  const noteSize = () => {
    if (sizedTold || window.innerWidth !== screen.width || window.innerHeight !== screen.height) return;
    sizedTold = true;
    window.removeEventListener('resize', noteSize);
    post({ kind: 'sized', ...sizes() });
  };
  window.addEventListener('resize', noteSize);
  window.addEventListener('load', noteSize);
  window.__streamProbe = {
    marker: (payload) => {
      if (payload !== '__history_open__') return false;
      opened = true;
      openHistory();
      return true;
    },
    history: (payload) => {
      const w = wheel;
      if (w === null || w.answer !== null || !payload || !Array.isArray(payload.points)) return;
      if (Math.abs(payload.to_ms - payload.from_ms - w.span) > 2) return;
      const points = payload.points;
      w.answer = { n: points.length, first: points.length > 0 ? points[0][0] : undefined };
      w.answeredAt = performance.now();
      answered.push(w.answeredAt - w.at);
    },
    started: () => {
      if (!opened) return;
      wheeling = true;
      setTimeout(turnWheel, WHEEL_GAP_MS);
    },
    ended: () => {
      if (!wheeling) return;
      wheeling = false;
      const v = view();
      const figures = {
        kind: 'history_figures', ...sizes(), turns: turn, timed_out: timedOut, live_after: v.live ? 1 : 0,
        moved: percentiles(moved), answered: percentiles(answered), answer_drawn: percentiles(answerDrawn), redrawn: percentiles(redrawn),
        ...(window.__stallProbe ? { slow_turns: slowTurns } : {}),
      };
      // After the checker's own report, and once a turn still waiting is over.
      setTimeout(() => { wheel = null; afterDraw = null; measureRedraws((r) => post({ ...figures, ...r })); },
                 WHEEL_TIMEOUT_MS);
    },
  };
})();
)js";

}  // namespace lumerith::bench
