// Per-frame scheduling: state changes apply at once, while DOM and canvas work
// for what a person sees runs at most once per animation frame per key.
const pendingFrameWork = new Map();
let frameRequested = false;

function runFrameWork() {
  frameRequested = false;
  const work = Array.from(pendingFrameWork.values());
  pendingFrameWork.clear();
  for (const fn of work) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }
}

// Runs `fn` in the next animation frame; a later call with the same key in the
// same frame replaces the earlier one.
function scheduleFrame(key, fn) {
  pendingFrameWork.set(key, fn);
  if (!frameRequested) {
    frameRequested = true;
    requestAnimationFrame(runFrameWork);
  }
}

// Runs every pending frame job now (used before reading the DOM synchronously).
function flushFrameWork() {
  if (pendingFrameWork.size) runFrameWork();
}
