#pragma once

// The page script of bench_page_stream's "stalls" option: it times what runs on the page's
// thread while the stream runs, to tell what holds it when a frame comes late. Each timed
// piece of work is a slice: a batch of events from the host (the first to the last event of
// one task), a job of the page's frame scheduler by its key, any other animation-frame
// callback, a timer, a resize observer's callback, the rendering update (from the end of a
// frame's callbacks to the first task after it: style, layout, paint), and, as an empty
// slice, each region (the nearest element with an id) that the page changed in a frame.
// It reports:
// - every gap between two frames longer than STALL_MS: the slices inside it, summed by name,
//   the time in it that no slice covers (the web process's own work: painting, its memory
//   checks), and the slices one by one from the frame before it;
// - the rendering updates' lengths by what their frame changed (regions and solo jobs);
// - timeline(from, to), the same for any span just over (the History probe's slow turns);
// - measureChanges(done), after the streams: the frame after one kind of text change.
// Long tasks are not observable in this web view (long_tasks: false in the report). The page
// itself is not changed: the frame scheduler is wrapped as its module defines it.
//
// It answers through window.__stallProbe: started() and ended() bracket each stream, and
// report() gives the figures of the last stream as an object.
namespace lumerith::bench {

inline constexpr const char* kStallProbe = R"js(
(() => {
  const STALL_MS = 50, KEEP_SLICES = 4000;
  const now = () => performance.now();
  // The slices of the last KEEP_SLICES pieces of work, in a ring: name, start, end.
  const names = new Array(KEEP_SLICES), starts = new Float64Array(KEEP_SLICES), ends = new Float64Array(KEEP_SLICES);
  let head = 0, recording = false;
  const slice = (name, start, end) => {
    if (!recording) return;
    names[head] = name; starts[head] = start; ends[head] = end;
    head = (head + 1) % KEEP_SLICES;
  };
  const timed = (name, fn) => function timedWork(...args) {
    const t = now();
    try { return fn.apply(this, args); } finally { slice(name, t, now()); }
  };

  // The frame scheduler's jobs, by key (the key's kind: 'log:uartLog' and 'log:uartLog:end').
  const modules = (window.workbenchModules ??= {});
  let createScheduler = null;
  Object.defineProperty(modules, 'createFrameScheduler', {
    configurable: true, enumerable: true,
    get: () => (createScheduler === null ? undefined : () => {
      const s = createScheduler();
      return Object.freeze({
        schedule: (key, fn) => s.schedule(key, timed('frame ' + key, fn)),
        scheduleSolo: (key, fn, options) => s.scheduleSolo(key, timed('solo ' + key, () => { frameParts.add('solo ' + key); fn(); }), options),
      });
    }),
    set: (fn) => { createScheduler = fn; },
  });

  // Animation frames: each callback, and the rendering update after the frame's last one.
  const realRaf = window.requestAnimationFrame.bind(window);
  let frameEnd = 0, renderPending = false;
  const afterRender = new MessageChannel();
  // The rendering updates' lengths by what the frame changed: the regions changed and the
  // solo jobs run since the last rendering update.
  const frameParts = new Set(), renderings = new Map();
  afterRender.port1.onmessage = () => {
    renderPending = false;
    const t = now();
    slice('rendering update', frameEnd, t);
    if (recording) {
      const label = [...frameParts].sort().join(' + ') || 'nothing';
      if (!renderings.has(label)) renderings.set(label, []);
      renderings.get(label).push(t - frameEnd);
    }
    frameParts.clear();
  };
  window.requestAnimationFrame = (fn) => realRaf((t) => {
    const start = now();
    try { fn(t); } finally {
      frameEnd = now();
      slice('raf ' + (fn.name || 'anonymous'), start, frameEnd);
      if (!renderPending) { renderPending = true; queueMicrotask(() => afterRender.port2.postMessage(0)); }
    }
  });
  for (const name of ['setTimeout', 'setInterval']) {
    const real = window[name].bind(window);
    window[name] = (fn, ...rest) => real(typeof fn === 'function' ? timed(name + ' ' + (fn.name || 'anonymous'), fn) : fn, ...rest);
  }
  if (typeof ResizeObserver === 'function') {
    const Real = ResizeObserver;
    window.ResizeObserver = class extends Real { constructor(fn) { super(timed('ResizeObserver', fn)); } };
  }

  // The host's batches: one slice from the first event of a task to the end of the task's script.
  let batchStart = -1, batchEvents = 0;
  const batchOver = () => { slice('host batch', batchStart, now()); batchStart = -1; };
  const noteEvent = () => {
    if (batchStart < 0) { batchStart = now(); batchEvents = 0; queueMicrotask(batchOver); }
    batchEvents++;
  };
  let handler = null;
  const outer = Object.getOwnPropertyDescriptor(window, 'onBackendEvent');
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => { const h = outer ? outer.get() : handler; return h ? (e) => { noteEvent(); return h(e); } : h; },
    set: (fn) => { if (outer) outer.set(fn); else handler = fn; },
  });

  // What the page changes: the nearest element with an id above each change, once per frame,
  // as an empty slice at the time of the change.
  const regionOf = new WeakMap();
  const region = (node) => {
    let r = regionOf.get(node);
    if (r === undefined) {
      let el = node.nodeType === 1 ? node : node.parentElement;
      while (el && !el.id) el = el.parentElement;
      r = el ? el.id : 'document';
      regionOf.set(node, r);
    }
    return r;
  };
  const changedThisFrame = new Set();
  new MutationObserver((records) => {
    const t = now();
    for (const m of records) {
      const r = region(m.target);
      frameParts.add(r);
      if (!changedThisFrame.has(r)) { changedThisFrame.add(r); slice('mut ' + r, t, t); }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });

  // The stalls: gaps between frames, and what ran inside them.
  const stalls = [];
  let lastFrame = 0;
  const watchFrames = (t) => {
    if (recording && lastFrame && t - lastFrame > STALL_MS) stalls.push({ from: lastFrame, to: t });
    lastFrame = t;
    changedThisFrame.clear();
    realRaf(watchFrames);
  };
  realRaf(watchFrames);
  const round = (v) => Math.round(v * 10) / 10;
  function inside(stall) {
    const byName = {};
    let covered = 0, last = stall.from;
    const order = [];
    for (let i = 0; i < KEEP_SLICES; i++) {
      const k = (head + i) % KEEP_SLICES;
      if (names[k] === undefined || ends[k] <= stall.from || starts[k] >= stall.to) continue;
      order.push(k);
    }
    order.sort((a, b) => starts[a] - starts[b]);
    let longest = { name: '', ms: 0 };
    for (const k of order) {
      const s = Math.max(starts[k], stall.from), e = Math.min(ends[k], stall.to);
      const entry = (byName[names[k]] ??= { n: 0, ms: 0 });
      entry.n++; entry.ms += e - s;
      if (e - s > longest.ms) longest = { name: names[k], ms: e - s };
      // Slices nest (a job inside a frame): only time beyond what was covered counts.
      if (e > last) { covered += e - Math.max(s, last); last = e; }
    }
    for (const v of Object.values(byName)) v.ms = round(v.ms);
    // The slices from the frame before the gap on, as [name, start, length] from the gap's start.
    const timeline = [];
    for (let i = 0; i < KEEP_SLICES; i++) {
      const k = (head + i) % KEEP_SLICES;
      if (names[k] === undefined || ends[k] <= stall.from - 20 || starts[k] >= stall.to) continue;
      timeline.push([names[k], round(starts[k] - stall.from), round(ends[k] - starts[k])]);
    }
    timeline.sort((a, b) => a[1] - b[1]);
    return { at_epoch_ms: Math.round(performance.timeOrigin + stall.from), gap_ms: round(stall.to - stall.from),
             uncovered_ms: round(stall.to - stall.from - covered),
             longest: { name: longest.name, ms: round(longest.ms) }, by_name: byName, timeline: timeline.slice(0, 80) };
  }
  // After the streams: the frame time after one kind of change in a quiet page, as the gap
  // from the frame that makes the change to the next one (a frame is 16.7 ms).
  const CHANGES = {
    nothing: () => {},
    bucket: (i) => { document.getElementById('historyBucketText').textContent = 'each point: ' + (i % 2 ? '1.5 s' : '2 s'); },
    stat: (i) => { document.getElementById('historyStatCount').textContent = String(1000 + i); },
    sessionText: (i) => { document.getElementById('historySessionText').textContent = 'Live session ' + i; },
    sessionCount: (i) => { document.getElementById('sessionCount').textContent = String(i); },
    rxBytes: (i) => { document.getElementById('uartRxBytes').textContent = String(1000 + i); },
  };
  const CHANGE_ROUNDS = 21;
  function measureChanges(done) {
    const kinds = Object.keys(CHANGES), out = {};
    let kind = 0, i = 0, gaps = [];
    const next = () => realRaf((t0) => {
      CHANGES[kinds[kind]](i);
      realRaf((t1) => {
        // The first round of each kind warms it up.
        if (i > 0) gaps.push(t1 - t0);
        if (++i < CHANGE_ROUNDS) return realRaf(next);
        gaps.sort((a, b) => a - b);
        out[kinds[kind]] = { p50: gaps[gaps.length >> 1], max: gaps[gaps.length - 1] };
        gaps = []; i = 0;
        if (++kind < kinds.length) realRaf(next); else done(out);
      });
    });
    next();
  }
  const reported = [];
  window.__stallProbe = {
    measureChanges,
    // The slices between two times (performance.now()), for a slow piece of work just over.
    timeline: (from, to) => inside({ from, to }),
    started: () => { recording = true; stalls.length = 0; lastFrame = 0; renderings.clear(); },
    ended: () => { recording = false; },
    // Called during the stream for the stalls so far, so that the ring still holds their slices.
    collect: () => { while (stalls.length) reported.push(inside(stalls.shift())); },
    report: () => ({
      renderings: Object.fromEntries([...renderings].map(([label, v]) => {
        v.sort((a, b) => a - b);
        return [label, { n: v.length, p50: v[Math.floor(v.length / 2)], p90: v[Math.floor(v.length * 0.9)], max: v[v.length - 1] }];
      })),
      long_tasks: typeof PerformanceObserver === 'function' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask'),
      stalls: reported.splice(0),
    }),
  };
  // The ring holds a few seconds of slices: stalls are looked at soon after they end.
  const realSetInterval = setInterval;
  realSetInterval(() => { if (recording) window.__stallProbe.collect(); }, 250);
})();
)js";

}  // namespace lumerith::bench
