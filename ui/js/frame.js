// Per-frame scheduling: state changes apply at once, while DOM and canvas work
// for what a person sees runs at most once per animation frame per key.
const pendingFrameWork = new Map();
// Work that gets a frame to itself while the rest waits one frame: the web view lays out
// one changed region of the page cheaply, but two regions changed in the same frame cost a
// layout and paint of the whole window.
const pendingSoloFrameWork = new Map();
let frameRequested = false;

function runFrameJobs(jobs) {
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

function requestFrameWork() {
  if (!frameRequested) {
    frameRequested = true;
    requestAnimationFrame(runFrameWork);
  }
}

function runFrameWork() {
  frameRequested = false;
  if (pendingSoloFrameWork.size) {
    runFrameJobs(pendingSoloFrameWork);
    if (pendingFrameWork.size) requestFrameWork();
    return;
  }
  runFrameJobs(pendingFrameWork);
}

// Runs `fn` in the next animation frame; a later call with the same key in the
// same frame replaces the earlier one.
function scheduleFrame(key, fn) {
  pendingFrameWork.set(key, fn);
  requestFrameWork();
}

// Runs `fn` in the next animation frame, with no other frame work beside it.
function scheduleSoloFrame(key, fn) {
  pendingSoloFrameWork.set(key, fn);
  requestFrameWork();
}

// Runs every pending frame job now (used before reading the DOM synchronously).
function flushFrameWork() {
  runFrameJobs(pendingSoloFrameWork);
  runFrameJobs(pendingFrameWork);
}
