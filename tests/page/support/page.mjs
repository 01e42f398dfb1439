// The one browser-and-page fixture of the page tests: opens the workbench page in
// headless Chromium with a stub `window.ipc` that records every posted command, so
// tests drive the page with `window.onBackendEvent`, clicks and keys, read back what
// it sent, and reach inside it only through its test surface `window.__workbenchTest`
// (declared in ui/js/main.js).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const sourcePage = path.join(repoRoot, 'ui', 'workbench.html');

// Chromium from a setting, else from PATH (users' browsers live in different places).
export function chromiumPath() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error('Chromium not found: put it on PATH or set CHROMIUM');
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The stub the native host would provide; records posts in window.__sent.
const ipcStub = `
  window.__sent = [];
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (s) => { window.__sent.push(JSON.parse(s)); } }),
  });
`;

// Opens a page (the source page unless `file` is given) at the given viewport.
// Options: { file, width, height, scale (device pixels per CSS pixel, default 1), withIpc
// (default true), scripts (default true: false opens the markup as it loads, without
// running the page's scripts) }.
export async function openWorkbench(browser, options = {}) {
  const { file = sourcePage, width = 1600, height = 900, scale = 1, withIpc = true, scripts = true } = options;
  const context = await browser.newContext({
    viewport: { width, height },
    deviceScaleFactor: scale,
    javaScriptEnabled: scripts,
  });
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  if (withIpc) await page.addInitScript(ipcStub);
  await page.goto(pathToFileURL(file).href);
  if (scripts) await page.waitForFunction(() => typeof window.onBackendEvent === 'function');
  // Calls a member of the test surface, or one of its actions, with arguments that
  // travel as JSON.
  const call = (name, ...args) =>
    page.evaluate(([n, a]) => window.__workbenchTest[n](...a), [name, args]);
  const act = (name, ...args) =>
    page.evaluate(([n, a]) => window.__workbenchTest.actions[n](...a), [name, args]);
  return {
    page,
    errors,
    dialogs,
    // Delivers one event exactly as the host would: an object literal argument.
    send: (event, payload) =>
      page.evaluate(
        ([e, p]) => window.onBackendEvent(p === undefined ? { event: e } : { event: e, payload: p }),
        [event, payload],
      ),
    // Commands the page posted so far (parsed JSON objects).
    sent: () => page.evaluate(() => window.__sent.slice()),
    clearSent: () => page.evaluate(() => { window.__sent.length = 0; }),
    // Waits until the page has painted pending frame work.
    nextFrame: () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),
    text: (selector) => page.locator(selector).innerText(),
    state: () => call('state'),
    call,
    act,
    close: () => context.close(),
  };
}

// One browser for a test file, opened before its tests and closed after them.
// Returns `withPage(fn, options)`, which opens the workbench (options as for
// openWorkbench), runs `fn` with it, checks that the page raised no error and opened
// no dialog, and closes it; `browser()` gives the browser.
export function useWorkbench({ before, after }) {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  const withPage = async (fn, options = {}) => {
    const wb = await openWorkbench(browser, options);
    try {
      await fn(wb);
      assert.deepEqual(wb.errors, [], 'page errors');
      assert.deepEqual(wb.dialogs, [], 'dialogs opened');
    } finally {
      await wb.close();
    }
  };
  // As withPage, with `kept` applied as the host sends the settings after ui_ready, and what
  // the page sent until then forgotten.
  const withKept = (kept, fn, options = {}) =>
    withPage(async (wb) => {
      await wb.send('settings', kept);
      await wb.nextFrame();
      await wb.clearSent();
      await fn(wb);
    }, options);
  return { withPage, withKept, browser: () => browser };
}
