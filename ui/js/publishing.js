// Publishing every reading to a lab's MQTT broker: the Publish button and its small form
// (URL, topic, user, password, CA file). The host publishes; the page asks it to start and
// stop and shows what its events report. The form's fields are kept by the settings, all
// but the password: that goes to the host once, for the desktop's secret store, and the
// field is emptied at once, so the page never holds it after.
'use strict';

(window.workbenchModules ??= {}).createPublishing = function createPublishing({ dom, ipc, log, focusKeeper }) {
  const { byId, setText, textOf, recordOf } = dom;

  const PUBLISH_TITLE = "Publish every reading to a lab's MQTT broker";
  const STOP_TITLE = 'Stop publishing to the broker';
  const grouped = new Intl.NumberFormat('en-US');

  let publishing = false;
  let connected = false;
  let sent = 0;

  const field = (id) => String(byId(id).value).trim();

  function renderButton() {
    const button = byId('btnPublish');
    button.classList.toggle('publishing', publishing);
    button.classList.toggle('waiting', publishing && !connected);
    button.title = publishing ? STOP_TITLE : PUBLISH_TITLE;
    button.setAttribute('aria-expanded', String(isOpen()));
    const caption = publishing ? 'Stop · ' + grouped.format(sent) + ' sent' : 'Publish';
    setText('publishText', caption);
    // The caption is hidden in a narrow bar: the label keeps the button's name.
    button.setAttribute('aria-label', publishing ? 'Stop publishing, ' + grouped.format(sent) + ' sent' : 'Publish');
  }

  function isOpen() {
    return !byId('publishPanel').hidden;
  }

  function showProblem(text) {
    setText('publishProblem', text);
    byId('publishProblem').hidden = text === '';
  }

  function open() {
    byId('publishPanel').hidden = false;
    showProblem('');
    renderButton();
    focusKeeper.opened(byId('publishPanel'), byId('publishUrl'));
  }

  function close() {
    if (!isOpen()) return;
    byId('publishPanel').hidden = true;
    byId('publishPassword').value = '';
    renderButton();
    focusKeeper.closed(byId('publishPanel'));
  }

  // While publishing the button stops; otherwise it opens the form, or closes it again.
  function toggle() {
    if (publishing) ipc.send('stop_publishing');
    else if (isOpen()) close();
    else open();
  }

  // What start_publishing sends: the kept fields, the empty ones left out.
  function startCommand() {
    const command = { url: field('publishUrl'), topic: field('publishTopic') };
    const username = field('publishUser');
    const caFile = field('publishCaFile');
    if (username !== '') command.username = username;
    if (caFile !== '') command.ca_file = caFile;
    return command;
  }

  function start(event) {
    event?.preventDefault();
    const command = startCommand();
    if (command.url === '' || command.topic === '') {
      showProblem('A broker URL and a topic are needed.');
      byId(command.url === '' ? 'publishUrl' : 'publishTopic').focus();
      return;
    }
    const passwordField = byId('publishPassword');
    if (passwordField.value !== '' && !command.username) {
      showProblem('A password needs a user.');
      byId('publishUser').focus();
      return;
    }
    const password = passwordField.value;
    passwordField.value = '';
    if (password !== '') {
      ipc.send('set_broker_password', { url: command.url, username: command.username, password });
    }
    ipc.send('start_publishing', command);
    close();
  }

  function onKeyDown(event) {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    close();
  }

  function onStarted(payload) {
    const info = recordOf(payload);
    publishing = true;
    connected = false;
    sent = 0;
    renderButton();
    log.append('SYS', 'Publishing readings to ' + textOf(info.url) + ' under ' + textOf(info.topic));
  }

  function onState(payload) {
    const state = recordOf(payload);
    if (!publishing) return;
    connected = state.connected === true;
    if (typeof state.sent === 'number' && Number.isFinite(state.sent)) sent = state.sent;
    renderButton();
  }

  function onStopped(payload) {
    const info = recordOf(payload);
    publishing = false;
    connected = false;
    renderButton();
    const count = (value) => (typeof value === 'number' && Number.isFinite(value) ? grouped.format(value) : textOf(value));
    log.append('SYS', 'Publishing stopped: ' + count(info.sent) + ' sent, ' + count(info.dropped) + ' dropped');
  }

  function onError(payload) {
    log.append('ERR', textOf(payload));
  }

  function startListening() {
    byId('publishPanel').addEventListener('submit', start);
    byId('publishPanel').addEventListener('keydown', onKeyDown);
    byId('btnPublishCancel').addEventListener('click', close);
    renderButton();
  }

  const events = Object.freeze({
    publishing_started: onStarted,
    publishing_state: onState,
    publishing_stopped: onStopped,
    publishing_error: onError,
  });

  return Object.freeze({
    start: startListening,
    toggle,
    close,
    events,
    snapshot: () => ({ publishing, connected, sent, open: isOpen() }),
  });
};
