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
  // Work that gets a frame to itself while the rest waits one frame: the web view lays out
  // one changed region of the page cheaply, but two regions changed in the same frame cost a
  // layout and paint of the whole window.
  const soloWork = createQueue();
  let frameRequested = false;

  function add(queue, key, fn) {
    let slot = queue.slots.get(key);
    if (slot === undefined) {
      slot = { fn: null, pending: false };
      queue.slots.set(key, slot);
    }
    slot.fn = fn;
    if (!slot.pending) {
      slot.pending = true;
      queue.due[queue.count++] = slot;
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
      try {
        fn();
      } catch (e) {
        console.error(e);
      }
    }
  }

  function requestFrame() {
    if (!frameRequested) {
      frameRequested = true;
      requestAnimationFrame(runFrame);
    }
  }

  function runFrame() {
    frameRequested = false;
    if (soloWork.count) {
      runDue(soloWork);
      if (work.count) requestFrame();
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

  // Runs `fn` in the next animation frame, with no other frame work beside it.
  function scheduleSolo(key, fn) {
    add(soloWork, key, fn);
    requestFrame();
  }

  return Object.freeze({ schedule, scheduleSolo });
};
