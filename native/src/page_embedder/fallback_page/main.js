// The built-in page used until the real page is built: it shows the window and exercises the bridge.
const bridge = window.__QUON__;
const configView = document.getElementById('config');
const eventView = document.getElementById('events');
const seen = [];

function describe(value) {
  return typeof value === 'string' ? value : JSON.stringify(value, null, 2);
}

async function listen(event) {
  const handler = bridge.registerCallback((message) => {
    seen.push(`${message.event} ${JSON.stringify(message.payload)}`);
    eventView.textContent = `events:\n${seen.slice(-8).join('\n')}`;
  });
  return bridge.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
}

async function start() {
  await bridge.invoke('plugin:window|show');
  try {
    configView.textContent = `load_config:\n${describe(await bridge.invoke('load_config'))}`;
  } catch (error) {
    configView.textContent = `load_config failed: ${describe(error)}`;
  }
  for (const name of ['quon://focus', 'quon://blur', 'revision-signal', 'revision-signal-state']) {
    await listen(name);
  }
}

start().catch((error) => {
  configView.textContent = `bridge failed: ${describe(error)}`;
});
