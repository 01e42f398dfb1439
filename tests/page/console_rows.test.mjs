// The page's console rows and the capture file's rows are made on two sides, the page
// for what the user sees and the native side for the file (the bridge has no page).
// The native side's table of events and rows (tests/unit/host/console_row_cases.h,
// printed by the console_rows_fixture program of the build) is fed to the page here:
// each row the file gets must be the kind and text the page shows in that console.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

// The build the page tests run beside: the one whose page they test, else build/.
const buildDir = process.env.LUMERITH_BUILT_PAGE
  ? path.resolve(path.dirname(process.env.LUMERITH_BUILT_PAGE), '..')
  : path.join(repoRoot, 'build');
const fixture = path.join(buildDir, 'tests', 'unit', 'host', 'console_rows_fixture');

test('every row of the capture file is the row the page shows', { skip: !existsSync(fixture) && `no ${fixture}: build first` }, async () => {
  const cases = execFileSync(fixture, { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  assert.ok(cases.length > 10, 'the table reached the test');
  await withPage(async (wb) => {
    for (const { event, row } of cases) {
      await wb.page.evaluate((e) => window.onBackendEvent(e), event);
      await wb.nextFrame();
      if (!row) continue;
      const [, link, kind, text] = row.match(/^(\S+) (\S+) (.*)$/);
      // The file adds a serial row's HEX bytes, which the console shows only on request.
      const shown = text.replace(/ \[[0-9A-F ]+\]$/, '');
      const terminal = link === 'UART' ? 'uartTerminal' : 'logTerminal';
      const last = await wb.page.evaluate((id) => {
        const entry = document.getElementById(id).lastElementChild;
        return entry ? [entry.children[1].textContent, entry.children[2].firstChild.textContent] : null;
      }, terminal);
      // The console marks traffic with its link and direction ("UART <= "); the file has
      // them in columns of their own.
      if (last) last[1] = last[1].replace(/^(BLE|UART) (<=|=>) /, '');
      assert.deepEqual(last, [kind, shown], `${event.event} in ${terminal}`);
    }
  });
});
