// The dashboard: routes between the bus view (#/) and a drive view
// (#/drive/<port>/<slave>). The emergency stop button and Escape (stop: the drive
// on screen, or every drive on the bus view) work on every view.
import { post } from './api.js';
import { attempt, show } from './notice.js';
import * as live from './live.js';
import * as busView from './bus_view.js';
import * as driveView from './drive_view.js';

function route() {
  const match = location.hash.match(/^#\/drive\/(\d+)\/(\d+)$/);
  document.getElementById('bus-view').hidden = Boolean(match);
  document.getElementById('drive-view').hidden = !match;
  const crumbs = document.getElementById('crumbs');
  crumbs.innerHTML = '<a href="#/">Bus</a>';
  if (match) {
    const [port, slave] = [Number(match[1]), Number(match[2])];
    driveView.show(port, slave);
    crumbs.innerHTML += ` / <span>port ${port}, drive ${slave}</span>`;
  } else {
    busView.refresh();
  }
}

document.getElementById('estop').onclick = async () => {
  const result = await attempt(() => post('/emergency-stop'));
  if (result) show(`emergency stop sent to ${result.stopped.length} drive(s)`, 'info');
};

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (driveView.currentDrive() && !document.getElementById('drive-view').hidden) driveView.stop();
  else attempt(() => post('/stop'));
});

live.on('open', () => document.getElementById('link-state').className = 'lamp on');
live.on('close', () => document.getElementById('link-state').className = 'lamp bad');
live.on('event', (e) => {
  if (e.event === 'alarm') show(`drive ${e.slave} on port ${e.port}: alarm ${e.alarm} (${e.alarm_text})`);
  else if (e.event === 'port-lost') show(`port ${e.port} lost: ${e.message}`);
  else if (e.event === 'port-found') show(`port ${e.port} is back`, 'info');
});

driveView.bind();
window.addEventListener('hashchange', route);
route();
live.connect();
