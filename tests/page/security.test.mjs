// The page's safety: outside text reaches the DOM only as text, the source obeys
// the rules that let it run under a strict Content-Security-Policy, and the built
// document runs under that policy without a single violation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, sourcePage, useWorkbench } from './support/page.mjs';

const uiDir = path.join(repoRoot, 'ui');
const scriptFiles = readdirSync(path.join(uiDir, 'js'))
  .filter((f) => f.endsWith('.js'))
  .map((f) => path.join(uiDir, 'js', f));
const styleFile = path.join(uiDir, 'workbench.css');
const html = readFileSync(sourcePage, 'utf8');

const { withPage } = useWorkbench({ before, after });
let scratch;
before(() => {
  scratch = mkdtempSync(path.join(tmpdir(), 'workbench-page-'));
});
after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the source page links only local files and carries no inline code', () => {
  const tags = html.match(/<[a-z][^>]*>/gi);
  const refs = tags.flatMap((t) => [...t.matchAll(/\s(?:src|href)="([^"]*)"/g)].map((m) => m[1]));
  assert.deepEqual(refs, [
    '../node_modules/uplot/dist/uPlot.min.css',
    'workbench.css',
    'js/dom.js',
    'js/frame.js',
    'js/ipc.js',
    'js/log_view.js',
    'js/telemetry.js',
    'js/dial.js',
    'js/trend_chart.js',
    'js/meter.js',
    'js/reading_watch.js',
    'js/ble_panel.js',
    'js/serial_console.js',
    'js/recording.js',
    'js/publishing.js',
    '../node_modules/uplot/dist/uPlot.iife.min.js',
    'js/history_query.js',
    'js/history_chart.js',
    'js/history_sessions.js',
    'js/history_view.js',
    'js/layout.js',
    'js/announcer.js',
    'js/focus_keeper.js',
    'js/console_menu.js',
    'js/shortcuts.js',
    'js/settings.js',
    'js/main.js',
  ]);
  assert.deepEqual(tags.filter((t) => /\son[a-z]+\s*=/i.test(t)), [], 'inline event handlers');
  assert.deepEqual(html.match(/<script\b[^>]*>[^<]+<\/script>/gi) ?? [], [], 'inline scripts');
  assert.equal(/javascript:/i.test(html), false);
  assert.equal(/https?:\/\//i.test(html), false);
  assert.equal(html.includes('<!--'), false);
});

test('scripts and styles hold nothing a strict policy or inlining would break', () => {
  // [what, pattern, where]
  const rules = [
    ['closing script tag', /<\/script/i, 'both'],
    ['closing style tag', /<\/style/i, 'both'],
    ['comment opener', /<!--/, 'both'],
    ['eval', /\beval\s*\(/, 'js'],
    ['Function constructor', /\bnew\s+Function\b|\bFunction\s*\(/, 'js'],
    ['string timer', /\bset(?:Timeout|Interval)\s*\(\s*['"`]/, 'js'],
    ['network fetch', /\bfetch\s*\(|XMLHttpRequest|WebSocket|EventSource|sendBeacon|\bimport\s*\(/, 'js'],
    ['javascript URL', /javascript:/i, 'both'],
    ['external URL', /https?:\/\/(?!www\.w3\.org\/2000\/svg)/i, 'both'],
    ['style sheet import or url', /@import|url\s*\(/i, 'css'],
  ];
  const files = [...scriptFiles.map((f) => ['js', f]), ['css', styleFile]];
  for (const [what, pattern, where] of rules) {
    for (const [kind, file] of files) {
      if (where !== 'both' && where !== kind) continue;
      assert.equal(pattern.test(readFileSync(file, 'utf8')), false, `${what} in ${path.basename(file)}`);
    }
  }
});

// The build's inlined document when the build made one, else the same inlining done here.
function builtPage() {
  const built = process.env.LUMERITH_BUILT_PAGE;
  if (built && existsSync(built)) return built;
  const hashes = [];
  let out = html.replace(/<link rel="stylesheet" href="([^"]+)">/g, (m, href) => {
    return '<style>\n' + readFileSync(path.join(uiDir, href), 'utf8') + '</style>';
  });
  out = out.replace(/<script src="([^"]+)"><\/script>/g, (m, src) => {
    const js = readFileSync(path.join(uiDir, src), 'utf8');
    hashes.push(`'sha256-${createHash('sha256').update(js, 'utf8').digest('base64')}'`);
    return '<script>' + js + '</script>';
  });
  const policy =
    `default-src 'none'; script-src ${hashes.join(' ')}; style-src 'unsafe-inline'; img-src data:; ` +
    "font-src 'none'; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; " +
    "worker-src 'none'; base-uri 'none'; form-action 'none'";
  out = out.replace('<head>', `<head>\n<meta http-equiv="Content-Security-Policy" content="${policy}">`);
  const file = path.join(scratch, 'workbench.html');
  writeFileSync(file, out);
  return file;
}

test('the built document runs under its policy without a violation', async () => {
  const file = builtPage();
  const violations = [];
  await withPage(async (wb) => {
    await wb.page.exposeFunction('__violation', (v) => violations.push(v));
    await wb.page.evaluate(() =>
      document.addEventListener('securitypolicyviolation', (e) => window.__violation(`${e.violatedDirective} ${e.blockedURI}`)),
    );
    const policy = await wb.page.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
    );
    assert.match(policy, /default-src 'none'/);
    assert.doesNotMatch(policy, /unsafe-eval|script-src[^;]*unsafe-inline/);
    // Touch every part that draws, so each mode's dial, the chart and both logs render under the policy.
    for (const mode of ['voltage', 'current', 'capacitance', 'resistance']) {
      await wb.page.click(`.mode-tab[data-mode="${mode}"]`);
      await wb.page.click('#hwSubModeBtn');
    }
    await wb.send('ble_connected', { name: 'Tarvoni', address: 'AA', raw_address: 1, rssi: -40, is_sim: true });
    for (let i = 0; i < 5; i++) {
      await wb.send('ble_frame', {
        raw: 'R:' + i * 300,
        timestamp: '10:00:00.000',
        parsed: [{ mode: 'resistance', value: i * 300, raw_value_str: String(i * 300), unit: 'Ohm', is_open: false, normalized: 0 }],
      });
    }
    await wb.page.click('#btnUartSettings');
    await wb.send('uart_ports', [{ port_name: '/dev/ttyUSB0', description: 'USB serial' }]);
    await wb.page.click('#tabBtnUart');
    await wb.send('window_info', { win_width: 800, win_height: 600, scale_factor: 1 });
    await wb.nextFrame();
    await wb.nextFrame();
    assert.deepEqual(violations, []);
    assert.deepEqual(wb.errors, []);
    // A script the policy does not list must not run.
    const injected = await wb.page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__ranInjected = true;';
      document.body.appendChild(s);
      return window.__ranInjected === true;
    });
    assert.equal(injected, false);
    assert.ok((await wb.sent()).some((c) => c.action === 'ui_ready'));
  }, { file });
});

// Outside texts that have broken pages: markup, quotes, closing tags of the inlined document,
// line and paragraph separators (legal in JSON, once illegal in scripts), the replacement
// character the host puts in place of invalid UTF-8, NUL and a very long text.
const HOSTILE = [
  ['image with handler', '<img src=x onerror=alert(1)>'],
  ['closing markup', '</span></div><img src=x onerror="window.__xss=1"><script>window.__xss=2</script>&amp;'],
  ['quotes', `"double" 'single' \`back\` \\" \\'`],
  ['closing script tag', '</script><script>window.__xss=3</script><!--'],
  ['line separators', 'one\u2028two\u2029three'],
  ['invalid UTF-8 replaced', 'bad \uFFFD\uFFFD bytes'],
  ['NUL', 'nul\u0000byte'],
  ['very long', 'x'.repeat(100000) + '<b>end</b>'],
];

// Delivers an event exactly as the host does: its JSON text as an argument in a script.
const deliverAsHost = (wb, json) => wb.page.evaluate(`window.onBackendEvent && window.onBackendEvent(${json});`);
const hostEvent = (wb, event, payload) => deliverAsHost(wb, JSON.stringify({ event, payload }));

test('outside text shows literally on every surface it reaches', async () => {
  // [description, events to send (built from the hostile text), selectors that must show it]
  const surfaces = [
    ['device name and address', (h) => [['ble_scan_results', [{ name: h, address: h, raw_address: 1, rssi: h, is_sim: true }]]], ['#deviceList']],
    ['connecting name', (h) => [['ble_connecting', h]], ['#bleStatusText', '#footerBleText', '#logTerminal']],
    ['connected name and address', (h) => [['ble_connected', { name: h, address: h }]], ['#bleStatusText', '#footerBleText', '#logTerminal']],
    ['BLE error', (h) => [['ble_error', h]], ['#logTerminal']],
    ['BLE traffic', (h) => [['ble_tx', { payload: h, timestamp: h }], ['ble_frame', { raw: h, timestamp: h, parsed: [] }]], ['#logTerminal']],
    [
      'reading texts',
      (h) => [['ble_frame', { raw: 'x', timestamp: 't', parsed: [{ mode: 'resistance', value: 1, raw_value_str: h, unit: h, is_open: false, normalized: 0 }] }]],
      ['#readoutValue', '#readoutUnit'],
    ],
    ['port list', (h) => [['uart_ports', [{ port_name: h, description: h }]]], ['#uartPortSelect', '#uartCfgSummaryBadge']],
    [
      'opened port',
      (h) => [['uart_connected', { port_name: h, baud_rate: h, data_bits: 8, parity: h, stop_bits: h, flow_control: h, dtr: true, rts: true, parse_telemetry: true }]],
      ['#uartTabBadge', '#uartStatusBanner', '#uartHeaderText', '#footerUartText', '#uartTerminal'],
    ],
    ['serial error', (h) => [['uart_error', h]], ['#uartTerminal']],
    [
      'serial traffic',
      (h) => [['uart_tx', { payload: h, hex: h, byte_len: 1, timestamp: h }], ['uart_rx', { raw: h, hex: h, byte_len: 1, timestamp: h, parsed: [] }]],
      ['#uartTerminal'],
    ],
    ['window size', (h) => [['window_info', { win_width: h, win_height: h, scale_factor: 1 }]], ['#resText']],
    [
      'recording and capture files',
      (h) => [['recording_started', { path: h }], ['capture_started', { path: h }], ['recording_error', h], ['capture_error', h]],
      ['#logTerminal'],
    ],
  ];
  await withPage(async (wb) => {
    await wb.page.click('#tabBtnUart');
    await wb.page.check('#uartShowHex');
    for (const [kind, hostile] of HOSTILE) {
      // The manual port field would otherwise keep the previous round's name.
      await wb.page.evaluate(() => {
        document.getElementById('uartCustomPort').value = '';
      });
      for (const [what, events, selectors] of surfaces) {
        for (const [name, payload] of events(hostile)) await hostEvent(wb, name, payload);
        await wb.nextFrame();
        const shown = await wb.page.evaluate(
          ([list, h]) => list.map((s) => document.querySelector(s).textContent.includes(h)),
          [selectors, hostile],
        );
        assert.deepEqual(shown, selectors.map(() => true), `${what}: ${kind}`);
      }
    }
    const injected = await wb.page.evaluate(() => ({
      images: document.images.length,
      scripts: [...document.scripts].filter((s) => !s.src).length,
      xss: window.__xss ?? null,
    }));
    assert.deepEqual(injected, { images: 0, scripts: 0, xss: null });
    // Nothing is broken: a plain reading still reaches the readout.
    await hostEvent(wb, 'ble_frame', {
      raw: 'R: 1.5', timestamp: 't',
      parsed: [{ mode: 'resistance', value: 1.5, raw_value_str: '1.50', unit: 'Ohm', is_open: false, normalized: 0 }],
    });
    await wb.nextFrame();
    assert.equal(await wb.text('#readoutValue'), '1.50');
  });
});

test('error payloads of any JSON kind become one error row each', async () => {
  // [JSON text of the payload, the row's message]
  const cases = [
    ['42', '42'],
    ['null', 'null'],
    ['true', 'true'],
    ['[1,"<b>two</b>"]', '1,<b>two</b>'],
    ['{"text":"<img src=x onerror=window.__xss=4>"}', '[object Object]'],
    // In a script literal these make objects that refuse to become text.
    ['{"__proto__":null}', '[object Object]'],
    ['{"toString":"x"}', '[object Object]'],
    ['[{"__proto__":null}]', '[object Array]'],
  ];
  await withPage(async (wb) => {
    for (const [json, message] of cases) {
      await deliverAsHost(wb, `{"event":"ble_error","payload":${json}}`);
      await deliverAsHost(wb, `{"event":"uart_error","payload":${json}}`);
      await wb.nextFrame();
      const rows = await wb.page.evaluate(() =>
        ['logTerminal', 'uartTerminal'].map((id) => {
          const row = document.getElementById(id).lastElementChild;
          return [row.children[1].textContent, row.children[2].textContent];
        }),
      );
      assert.deepEqual(rows, [['ERR', message], ['ERR', message]], json);
    }
    assert.equal(await wb.page.evaluate(() => window.__xss ?? null), null);
  });
});

test('escaping replaces only the three markup characters, ampersand first', async () => {
  const cases = [
    ['a & b', 'a &amp; b'],
    ['<b>', '&lt;b&gt;'],
    ['&lt;', '&amp;lt;'],
    ['"quoted" \'single\'', '"quoted" \'single\''],
    [null, 'null'],
    [undefined, 'undefined'],
    [42, '42'],
  ];
  await withPage(async (wb) => {
    const got = await wb.page.evaluate((inputs) => inputs.map((v) => window.__workbenchTest.escapeHtml(v === '__undefined' ? undefined : v)), cases.map(([v]) => (v === undefined ? '__undefined' : v)));
    assert.deepEqual(got, cases.map(([, want]) => want));
  });
});
