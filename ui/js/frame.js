// Per-frame scheduling: state changes apply at once, while DOM and canvas work
// for what a person sees runs at most once per animation frame per key.
'use strict';

(window.workbenchModules ??= {}).createFrameScheduler = function createFrameScheduler() {
  const pendingWork = new Map();
  // Work that gets a frame to itself while the rest waits one frame: the web view lays out
  // one changed region of the page cheaply, but two regions changed in the same frame cost a
  // layout and paint of the whole window.
  const pendingSoloWork = new Map();
  let frameRequested = false;

  function runJobs(jobs) {
    const work = Array.from(jobs.values());
    jobs.clear();
    for (const fn of work) {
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
    if (pendingSoloWork.size) {
      runJobs(pendingSoloWork);
      if (pendingWork.size) requestFrame();
      return;
    }
    runJobs(pendingWork);
  }

  // Runs `fn` in the next animation frame; a later call with the same key in the
  // same frame replaces the earlier one.
  function schedule(key, fn) {
    pendingWork.set(key, fn);
    requestFrame();
  }

  // Runs `fn` in the next animation frame, with no other frame work beside it.
  function scheduleSolo(key, fn) {
    pendingSoloWork.set(key, fn);
    requestFrame();
  }

  return Object.freeze({ schedule, scheduleSolo });
};
