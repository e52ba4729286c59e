// The bus at a glance: every port, its drives and their state; a scan per port.
import { get, post } from './api.js';
import { attempt, show } from './notice.js';
import { on } from './live.js';
import { identity } from './client.js';
import { axisOf, remember, shown, unitOf } from './axis.js';

const lamp = (on, bad) => `<span class="lamp${on ? (bad ? ' bad' : ' on') : ''}"></span>`;
const scans = new Map();   // port -> {slave, found} while a scan runs

function renderPorts(ports) {
  const box = document.getElementById('ports');
  box.innerHTML = '';
  for (const p of ports) {
    const row = document.createElement('div');
    row.className = 'row';
    row.innerHTML = `<strong>Port ${p.port}</strong> <span class="hint">${p.device || ''} at ${p.baud} baud</span>`;
    const button = document.createElement('button');
    button.textContent = 'Scan';
    button.id = `scan-${p.port}`;
    const bar = document.createElement('div');
    bar.className = 'progress';
    bar.style.width = '12em';
    bar.innerHTML = '<div></div>';
    bar.hidden = !scans.has(p.port);
    button.onclick = async () => {
      button.disabled = true;
      bar.hidden = false;
      const result = await attempt(() => post(`/ports/${p.port}/scan`));
      button.disabled = false;
      bar.hidden = true;
      if (result) show(`port ${p.port}: ${result.found.length} drive(s) found`, 'info');
      refresh();
    };
    row.append(button, bar);
    box.append(row);
  }
}

function renderDrives(drives) {
  const body = document.querySelector('#bus-table tbody');
  body.innerHTML = '';
  for (const d of drives) {
    const tr = document.createElement('tr');
    tr.dataset.key = `${d.port}/${d.slave}`;
    const axis = axisOf(d.port, d.slave);
    tr.innerHTML = `<td>${d.port}</td><td>${d.slave}</td><td class="axis-name"></td><td class="servo"></td><td class="alarm-lamp"></td>` +
      `<td class="moving"></td><td class="inpos"></td><td class="num pos">-</td><td class="unit"></td><td class="operator"></td>` +
      `<td><a href="#/drive/${d.port}/${d.slave}">open</a></td>`;
    tr.querySelector('.axis-name').textContent = axis.name || '';   // text: a name is never markup
    tr.querySelector('.unit').textContent = unitOf(axis);
    body.append(tr);
  }
}

export async function refresh() {
  const ports = await attempt(() => get('/ports'));
  if (!ports) return;
  remember(ports.ports);
  renderPorts(ports.ports);
  renderDrives(ports.ports.flatMap((p) => p.drives.map((slave) => ({ port: p.port, slave }))));
}

on('status', (data) => {
  if (document.getElementById('bus-view').hidden) return;   // nothing to draw off screen
  for (const d of data.drives) {
    const tr = document.querySelector(`#bus-table tr[data-key="${d.port}/${d.slave}"]`);
    if (!tr) continue;
    tr.querySelector('.operator').textContent = d.stop_pending ? 'STOP PENDING' :
      d.latched ? 'E-STOP latched' : d.claim ? (d.claim.id === identity.public ? 'you' : d.claim.by) : '';
    tr.classList.toggle('stale', !d.ok);
    if (!d.ok) {
      tr.querySelector('.pos').title = 'no answer: the last known position';
      continue;
    }
    tr.querySelector('.pos').title = '';
    tr.querySelector('.servo').innerHTML = lamp(d.flags.servo);
    tr.querySelector('.alarm-lamp').innerHTML = lamp(d.flags.alarm, true);
    tr.querySelector('.moving').innerHTML = lamp(d.flags.moving);
    tr.querySelector('.inpos').innerHTML = lamp(d.flags.in_position);
    tr.querySelector('.pos').textContent = shown(axisOf(d.port, d.slave), d.actual);
  }
});

on('event', (data) => {
  if (data.event !== 'scan') return;
  const bar = document.querySelector(`#scan-${data.port} + .progress`);
  if (bar) {
    bar.hidden = false;
    bar.firstElementChild.style.width = `${Math.round(100 * data.done / data.total)}%`;
  }
});

// The whole table greys out while the live view is not live.
export function age(stale) {
  document.getElementById('bus-table').classList.toggle('stale', stale);
}
