// One drive: live readouts and state, servo, jog, moves, home, stop, alarm, and
// the tabs (chart, scope, parameters, I/O, position table, log).
import { post, drivePath } from './api.js';
import { attempt } from './notice.js';
import { on } from './live.js';
import { bindJog } from './jog.js';
import * as chart from './chart.js';
import * as scope from './scope.js';
import * as params from './params.js';
import * as io from './io.js';
import * as table from './table.js';
import * as log from './log.js';

const FLAG_NAMES = [['servo', 'servo on'], ['alarm', 'alarm'], ['moving', 'moving'],
  ['in_position', 'in position'], ['origin_found', 'origin found'], ['plus_limit', '+ limit'],
  ['minus_limit', '- limit'], ['origin_search', 'homing'], ['table_running', 'table running'],
  ['pushing', 'pushing'], ['velocity_move', 'velocity move']];

let drive = null;
let refreshLog = () => {};
export const currentDrive = () => drive;

const action = (path, body) => () => drive && attempt(() => post(`${drivePath(drive)}${path}`, body));

export function stop() { return action('/stop')(); }

export function show(port, slave) {
  if (!drive || drive.port !== port || drive.slave !== slave) chart.reset();
  drive = { port, slave };
  document.getElementById('drive-title').textContent = `Drive ${slave} on port ${port}`;
}

function selectTab(name) {
  for (const b of document.querySelectorAll('#tabs button')) b.classList.toggle('active', b.dataset.tab === name);
  for (const t of document.querySelectorAll('.tab')) t.hidden = t.id !== `tab-${name}`;
  if (name === 'log') refreshLog();
}

function update(s) {
  const set = (id, v) => { document.getElementById(id).textContent = v; };
  if (!s.ok) {
    set('ro-actual', 'no answer');
    return;
  }
  set('ro-actual', s.actual);
  set('ro-command', s.command);
  set('ro-error', s.error);
  set('ro-velocity', s.velocity);
  document.getElementById('flags').innerHTML = FLAG_NAMES.map(([key, label]) =>
    `<span class="flag${s.flags[key] ? ' on' : ''}${key === 'alarm' || key.endsWith('limit') ? ' bad' : ''}" data-flag="${key}">${label}</span>`).join('');
  const alarm = document.getElementById('alarm');
  alarm.hidden = !s.flags.alarm;
  if (s.flags.alarm) set('alarm-text', `Alarm ${s.alarm}: ${s.alarm_text}`);
  io.update(s);
}

export function bind() {
  document.getElementById('servo-on').onclick = action('/servo', { on: true });
  document.getElementById('servo-off').onclick = action('/servo', { on: false });
  document.getElementById('home').onclick = action('/home');
  document.getElementById('stop').onclick = stop;
  document.getElementById('alarm-reset').onclick = action('/alarm-reset');
  document.getElementById('move-form').onsubmit = (e) => {
    e.preventDefault();
    const body = {
      kind: document.getElementById('move-kind').value,
      position: Number(document.getElementById('move-pos').value),
      velocity: Number(document.getElementById('move-vel').value),
    };
    action('/move', body)();
  };
  const speed = document.getElementById('jog-speed');
  bindJog(document.getElementById('jog-minus'), '-', currentDrive, speed);
  bindJog(document.getElementById('jog-plus'), '+', currentDrive, speed);
  for (const b of document.querySelectorAll('#tabs button')) b.onclick = () => selectTab(b.dataset.tab);
  chart.bind(currentDrive);
  scope.bind(currentDrive);
  params.bind(currentDrive);
  io.bind(currentDrive);
  table.bind(currentDrive);
  refreshLog = log.bind(currentDrive);

  on('status', (data) => {
    if (!drive) return;
    const s = data.drives.find((d) => d.port === drive.port && d.slave === drive.slave);
    if (!s) return;
    update(s);
    if (s.ok) chart.add(data.t, s);
  });
}
