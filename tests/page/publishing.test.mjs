// Publishing to a lab's broker: the Publish button and its form. The form's fields are kept
// by the settings, all but the password, which goes to the host once and leaves the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage, withKept } = useWorkbench({ before, after });

const KEPT = { url: 'mqtts://broker.lab:8883', topic: 'lab/bench-07', username: 'bench-07', ca_file: '/etc/lumerith/lab-ca.crt' };
const FIELDS = [
  ['#publishUrl', 'url'],
  ['#publishTopic', 'topic'],
  ['#publishUser', 'username'],
  ['#publishCaFile', 'ca_file'],
];

const commands = async (w) => (await w.sent()).filter((c) => c.action !== 'save_settings');
const saves = async (w) => (await w.sent()).filter((c) => c.action === 'save_settings').map((c) => c.settings);

// The button as the user sees it: caption, title, looks, whether the form is open.
const button = (w) =>
  w.page.evaluate(() => {
    const b = document.getElementById('btnPublish');
    return {
      caption: document.getElementById('publishText').textContent,
      label: b.getAttribute('aria-label'),
      title: b.title,
      publishing: b.classList.contains('publishing'),
      waiting: b.classList.contains('waiting'),
      open: !document.getElementById('publishPanel').hidden,
    };
  });

const lastRow = (w) =>
  w.page.evaluate(() => {
    const row = document.getElementById('logTerminal').lastElementChild;
    return [row.children[1].textContent, row.children[2].textContent];
  });


test('the form starts publishing with its fields, and the password goes once, for the secret store', async () => {
  await withKept({ publish: KEPT }, async (w) => {
    for (const [selector, member] of FIELDS) assert.equal(await w.page.inputValue(selector), KEPT[member], selector);
    assert.equal(await w.page.inputValue('#publishPassword'), '');
    await w.page.click('#btnPublish');
    assert.equal((await button(w)).open, true);
    assert.equal(await w.page.evaluate(() => document.activeElement.id), 'publishUrl');
    await w.page.fill('#publishPassword', 's3cret-pw');
    await w.page.click('#btnPublishStart');
    assert.deepEqual(await commands(w), [
      { action: 'set_broker_password', url: KEPT.url, username: KEPT.username, password: 's3cret-pw' },
      { action: 'start_publishing', ...KEPT },
    ]);
    assert.equal(await w.page.inputValue('#publishPassword'), '', 'the page keeps no password');
    assert.equal((await button(w)).open, false);
    assert.equal(await w.page.evaluate(() => document.activeElement.id), 'btnPublish');
    assert.deepEqual(await saves(w), [], 'typing a password saves nothing');

    // Without a new password the kept one serves; empty fields are left out.
    await w.clearSent();
    await w.page.click('#btnPublish');
    await w.page.fill('#publishUser', '');
    await w.page.fill('#publishCaFile', '');
    await w.page.press('#publishTopic', 'Enter');
    assert.deepEqual(await commands(w), [{ action: 'start_publishing', url: KEPT.url, topic: KEPT.topic }]);
    assert.deepEqual((await saves(w)).at(-1), { publish: { url: KEPT.url, topic: KEPT.topic, username: '', ca_file: '' } });
  });
});

test('a form that cannot start says why and sends nothing; Escape and Cancel close it', async () => {
  await withKept({}, async (w) => {
    const cases = [
      // [fields to fill, the problem shown, the field that takes the focus]
      [{}, 'A broker URL and a topic are needed.', 'publishUrl'],
      [{ '#publishUrl': 'mqtt://localhost' }, 'A broker URL and a topic are needed.', 'publishTopic'],
      [{ '#publishUrl': 'mqtt://localhost', '#publishTopic': 'lab/b7', '#publishPassword': 'pw' }, 'A password needs a user.', 'publishUser'],
    ];
    for (const [fill, problem, focused] of cases) {
      await w.page.click('#btnPublish');
      for (const [selector, value] of Object.entries(fill)) await w.page.fill(selector, value);
      await w.page.click('#btnPublishStart');
      assert.equal(await w.text('#publishProblem'), problem);
      assert.equal(await w.page.evaluate(() => document.activeElement.id), focused);
      assert.deepEqual(await commands(w), []);
      await w.page.keyboard.press('Escape');
      assert.equal((await button(w)).open, false);
      assert.equal(await w.page.inputValue('#publishPassword'), '', 'closing forgets the password');
    }
    await w.page.click('#btnPublish');
    await w.page.click('#btnPublishCancel');
    assert.equal((await button(w)).open, false);
    assert.deepEqual(await commands(w), []);
  });
});

test('the button and the log follow the publishing events; while publishing the button stops', async () => {
  await withPage(async (w) => {
    const idle = { caption: 'Publish', label: 'Publish', title: "Publish every reading to a lab's MQTT broker", publishing: false, waiting: false, open: false };
    const on = (sent, waiting) => ({
      caption: `Stop · ${sent} sent`,
      label: `Stop publishing, ${sent} sent`,
      title: 'Stop publishing to the broker',
      publishing: true,
      waiting,
      open: false,
    });
    const plain = 'Warning: mqtt://broker.lab is a plain connection';
    // [event, payload, the button, the BLE log's last row or null]
    const steps = [
      ['publishing_started', { url: 'mqtt://broker.lab', topic: 'lab/b7' }, on('0', true), ['SYS', 'Publishing readings to mqtt://broker.lab under lab/b7']],
      ['publishing_error', plain, on('0', true), ['ERR', plain]],
      ['publishing_state', { connected: true, queued: 3, sent: 12345, dropped: 0 }, on('12,345', false), null],
      ['publishing_state', { connected: false, queued: 900, sent: 12400, dropped: 0 }, on('12,400', true), null],
      ['publishing_state', { connected: 'yes', sent: 'many' }, on('12,400', true), null],
      ['publishing_stopped', { sent: 13000, dropped: 2 }, idle, ['SYS', 'Publishing stopped: 13,000 sent, 2 dropped']],
      ['publishing_state', { connected: true, sent: 1 }, idle, null],
    ];
    assert.deepEqual(await button(w), idle);
    await w.clearSent();
    for (const [event, payload, look, row] of steps) {
      await w.send(event, payload);
      await w.nextFrame();
      assert.deepEqual(await button(w), look, event);
      if (row) assert.deepEqual(await lastRow(w), row, event);
      if (event === 'publishing_started') {
        await w.page.click('#btnPublish');
        assert.deepEqual(await commands(w), [{ action: 'stop_publishing' }]);
        assert.equal((await button(w)).open, false, 'a click while publishing does not open the form');
        await w.clearSent();
      }
    }
  });
});
