// The page's frame scheduler: each solo job has an animation frame to itself, in the order
// asked for unless one goes first, and the other frame work waits for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

// Runs `plan` (a list of [kind, key, options]) on a fresh scheduler at once, and gives the
// keys each frame ran, frame by frame, until a frame runs nothing.
const framesOf = (wb, plan) =>
  wb.page.evaluate(
    (steps) =>
      new Promise((resolve) => {
        const frames = window.workbenchModules.createFrameScheduler();
        const ran = [];
        let current = [];
        for (const [kind, key, options] of steps) frames[kind](key, () => current.push(key), options);
        const look = () =>
          requestAnimationFrame(() => {
            // This callback was asked for after the scheduler's: it sees the frame's work.
            if (current.length === 0) return resolve(ran);
            ran.push(current);
            current = [];
            look();
          });
        look();
      }),
    plan,
  );

test('solo jobs take a frame each, ahead of the other work, and one that goes first runs first', async () => {
  await withPage(async (wb) => {
    const cases = [
      [
        'two solo jobs and other work',
        [['schedule', 'texts'], ['scheduleSolo', 'log'], ['scheduleSolo', 'chart'], ['schedule', 'meter']],
        [['log'], ['chart'], ['texts', 'meter']],
      ],
      [
        'a solo job that goes first',
        [['scheduleSolo', 'log'], ['scheduleSolo', 'other'], ['scheduleSolo', 'chart', { first: true }], ['schedule', 'meter']],
        [['chart'], ['log'], ['other'], ['meter']],
      ],
      [
        'the same key asked for again keeps its place',
        [['scheduleSolo', 'log'], ['scheduleSolo', 'chart'], ['scheduleSolo', 'log', { first: true }]],
        [['log'], ['chart']],
      ],
    ];
    for (const [name, plan, expected] of cases) assert.deepEqual(await framesOf(wb, plan), expected, name);
  });
});
