// Per-frame scheduling: state changes apply at once, while DOM and canvas work
// for what a person sees runs at most once per animation frame per key.
'use strict';

(window.workbenchModules ??= {}).createFrameScheduler = function createFrameScheduler() {
  // A frame allocates nothing: garbage made every frame piles up in the web view's script
  // heap until a collection, and a Map that is emptied gets a new table. Each key keeps its
  // slot for good; the slots due in the next frame are listed in `due`, and a frame first
  // takes their work into `running`, so that what the jobs schedule waits for the next frame.
  function createQueue() {
    return { slots: new Map(), due: [], count: 0, running: [] };
  }
  const work = createQueue();
  // Work that gets a frame to itself while the rest waits: the web view lays out one changed
  // region of the page cheaply, but two regions changed in the same frame cost a layout and
  // paint of the whole window (a flood refresh of a terminal beside the History chart: 26 ms
  // of painting, the chart alone 11).
  const soloWork = createQueue();
  let frameRequested = false;

  // `first` puts a job not yet due ahead of those due.
  function add(queue, key, fn, first = false) {
    let slot = queue.slots.get(key);
    if (slot === undefined) {
      slot = { fn: null, pending: false };
      queue.slots.set(key, slot);
    }
    slot.fn = fn;
    if (slot.pending) return;
    slot.pending = true;
    const { due } = queue;
    if (first) {
      for (let i = queue.count; i > 0; i--) due[i] = due[i - 1];
      due[0] = slot;
      queue.count++;
    } else {
      due[queue.count++] = slot;
    }
  }

  // A job that throws does not stop the ones after it.
  function runGuarded(fn) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }

  // Runs what is due in `queue`.
  function runDue(queue) {
    const { due, running } = queue;
    const count = queue.count;
    for (let i = 0; i < count; i++) {
      const slot = due[i];
      due[i] = null;
      running[i] = slot.fn;
      slot.fn = null;
      slot.pending = false;
    }
    queue.count = 0;
    for (let i = 0; i < count; i++) {
      const fn = running[i];
      running[i] = null;
      runGuarded(fn);
    }
  }

  function requestFrame() {
    if (!frameRequested) {
      frameRequested = true;
      requestAnimationFrame(runFrame);
    }
  }

  // Runs the first solo job due and moves the others up by one.
  function runFirstDue(queue) {
    const { due } = queue;
    const slot = due[0];
    for (let i = 1; i < queue.count; i++) due[i - 1] = due[i];
    due[--queue.count] = null;
    const fn = slot.fn;
    slot.fn = null;
    slot.pending = false;
    runGuarded(fn);
  }

  function runFrame() {
    frameRequested = false;
    if (soloWork.count) {
      runFirstDue(soloWork);
      if (soloWork.count || work.count) requestFrame();
      return;
    }
    runDue(work);
  }

  // Runs `fn` in the next animation frame; a later call with the same key in the
  // same frame replaces the earlier one.
  function schedule(key, fn) {
    add(work, key, fn);
    requestFrame();
  }

  // Runs `fn` in an animation frame of its own: solo jobs take one frame each, in the order
  // they were asked for, and the rest of the frame work waits for them. One the user waits
  // for (`{ first: true }`) goes ahead of those already due: a terminal's flood refresh is
  // shown a frame later, the chart a frame sooner.
  function scheduleSolo(key, fn, options) {
    add(soloWork, key, fn, options !== undefined && options.first === true);
    requestFrame();
  }

  return Object.freeze({ schedule, scheduleSolo });
};
