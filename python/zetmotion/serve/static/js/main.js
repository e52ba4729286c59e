// The dashboard: routes between the bus view (#/) and a drive view
// (#/drive/<port>/<slave>). The emergency stop button and Escape (stop: the drive
// on screen, or every drive on the bus view) work on every view. Every view shows
// the emergency-stop latch, failed stops (until acknowledged), the server's
// messages and whether what it shows is still live.
import { ApiError, onRefused, post, get } from './api.js';
import { attempt, show } from './notice.js';
import * as alarms from './alarms.js';
import * as events from './events.js';
import * as live from './live.js';
import * as busView from './bus_view.js';
import * as driveView from './drive_view.js';
import { axisOf, title } from './axis.js';

let serverBoot = null;
let lastStatus = 0;          // performance.now() of the last status message
const latched = new Map();   // "port/slave" -> latch

function route() {
  const match = location.hash.match(/^#\/drive\/(\d+)\/(\d+)$/);
  document.getElementById('bus-view').hidden = Boolean(match);
  document.getElementById('drive-view').hidden = !match;
  const crumbs = document.getElementById('crumbs');
  crumbs.innerHTML = '<a href="#/">Bus</a>';
  if (match) {
    const [port, slave] = [Number(match[1]), Number(match[2])];
    driveView.show(port, slave);
    crumbs.innerHTML += ` / <span id="crumb-drive">port ${port}, drive ${slave}</span>`;
  } else {
    busView.refresh();
  }
}

document.getElementById('estop').onclick = () => alarms.stopping(() => post('/emergency-stop'), 'emergency stop');

document.getElementById('latch-reset').onclick = () => attempt(async () => {
  const result = await post('/emergency-stop/reset');
  show(`emergency stop reset on ${result.reset.length} drive(s)`, 'info');
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (driveView.currentDrive() && !document.getElementById('drive-view').hidden) driveView.stop();
  else alarms.stopping(() => post('/stop'), 'stop');
});

function showLink(text) {
  const banner = document.getElementById('link-banner');
  banner.textContent = text || '';
  banner.hidden = !text;
}

// Why the live view is gone: the token refused (another server, a restart) or no server.
async function diagnose() {
  try {
    await get('/ports');
    showLink('');
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return;   // onRefused said it
    showLink(`The server does not answer at ${location.host}: what this page shows is from ${new Date().toLocaleTimeString()} or before, and may be wrong. It retries every second.`);
  }
}

onRefused(() => showLink(`This page's access to ${location.host} was refused: the server was restarted (each run has a new token) or is another one. Open the link the server printed when it started (…/login?token=…).`));

function renderLatch() {
  const banner = document.getElementById('latch-banner');
  banner.hidden = latched.size === 0;
  document.getElementById('latch-drives').textContent = [...latched.keys()].join(', ');
}

live.on('open', () => { document.getElementById('link-state').className = 'lamp on'; showLink(''); });
live.on('close', (e) => {
  document.getElementById('link-state').className = 'lamp bad';
  if (e && e.code === 1008) showLink(`The server closed this page's live view: ${e.reason}. Reconnecting.`);
  diagnose();
});
live.on('hello', (h) => {
  if (serverBoot && h.server !== serverBoot) {
    showLink('The server was restarted: drives may have been stopped and claims ended. This page is connected to the new run.');
  }
  serverBoot = h.server;
  for (const e of h.events) events.add(e);
  alarms.setFromServer(h);
});
live.on('error', (m) => show(m.message));
live.on('status', (data) => {
  lastStatus = performance.now();
  for (const d of data.drives) {
    const key = `${d.port}/${d.slave}`;
    if (d.latched) latched.set(key, d.latch); else latched.delete(key);
  }
  renderLatch();
});
live.on('event', (e) => {
  events.add(e);
  alarms.onEvent(e);
  if (e.event === 'alarm') show(`${title(axisOf(e.port, e.slave), e.port, e.slave)}: alarm ${e.alarm} (${e.alarm_text})`);
  else if (e.event === 'port-lost') show(`port ${e.port} lost: ${e.message}`);
  else if (e.event === 'port-found') show(`port ${e.port} is back`, 'info');
  else if (e.event === 'port-foreign') show(e.message);
  else if (e.event === 'latched') { for (const [p, s] of e.drives) latched.set(`${p}/${s}`, e); renderLatch(); }
  else if (e.event === 'latch-reset') { for (const [p, s] of e.drives) latched.delete(`${p}/${s}`); renderLatch(); }
});

// What is no longer known greys out, with its age.
setInterval(() => {
  const age = (performance.now() - lastStatus) / 1000;
  const stale = !live.connected() || age > 1.0;
  document.body.classList.toggle('stale', stale);
  const text = lastStatus ? `live data ${age.toFixed(1)} s old` : 'no live data yet';
  const label = document.getElementById('stale-age');
  if (label.textContent !== text) label.textContent = text;
  driveView.age(age, stale);
  busView.age(stale);
}, 250);

// Without the live view, the server's alarms are read now and then instead.
setInterval(() => { if (!live.connected()) alarms.refresh(); }, 2000);

driveView.bind();
window.addEventListener('hashchange', route);
alarms.refresh();
route();
live.connect();
