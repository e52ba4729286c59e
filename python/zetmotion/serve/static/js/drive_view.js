// One drive: live readouts and state, servo, jog, moves, home, stop, alarm, and
// the tabs (chart, scope, parameters, I/O, position table, log).
import { post, drivePath } from './api.js';
import { attempt } from './notice.js';
import { stopping } from './alarms.js';
import { identity } from './client.js';
import { INT32, VELOCITY, limit } from './fields.js';
import { readCounts, shown } from './axis.js';
import * as axisView from './axis_view.js';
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
let lastOk = 0;            // performance.now() of this drive's last good status
let motionRefused = '';    // why this page may not start motion on the drive now
let rulesShown = '';
export const currentDrive = () => drive;

const action = (path, body) => () => drive && attempt(() => post(`${drivePath(drive)}${path}`, body));
const MOTION = ['servo-on', 'servo-off', 'home', 'jog-minus', 'jog-plus', 'move-go'];

export function stop() {
  if (drive) stopping(() => post(`${drivePath(drive)}/stop`), `stop of drive ${drive.slave}`);
}

export function show(port, slave) {
  if (!drive || drive.port !== port || drive.slave !== slave) { chart.reset(); lastOk = 0; }
  drive = { port, slave };
  axisView.show(port, slave);   // the title, and the units of the readouts and fields
}

function selectTab(name) {
  for (const b of document.querySelectorAll('#tabs button')) b.classList.toggle('active', b.dataset.tab === name);
  for (const t of document.querySelectorAll('.tab')) t.hidden = t.id !== `tab-${name}`;
  if (name === 'log') refreshLog();
}

// Who may move the drive: shown, and the motion controls follow it (Stop never changes).
function showRules(s) {
  const box = document.getElementById('claim');
  const mine = s.claim && s.claim.id === identity.public;
  let text = '';
  motionRefused = '';
  if (s.stop_pending) {
    motionRefused = `its ${s.stop_pending.kind} is not confirmed: the server sends it again when the drive answers`;
    text = `STOP PENDING (${s.stop_pending.reason}, by ${s.stop_pending.by}): ${s.stop_pending.message}; motion refused until it stands`;
  } else if (s.latched) {
    motionRefused = `emergency stop latched by ${s.latch.by}: reset it to move again`;
    text = `E-STOP latched (by ${s.latch.by}): motion refused until reset`;
  } else if (s.claim && !mine) {
    motionRefused = `held by ${s.claim.by}`;
    text = `Held by ${s.claim.by} since ${new Date(s.claim.since * 1000).toLocaleTimeString()}: you can stop it, not move it`;
  } else if (mine) {
    text = 'You hold this drive (ends when you release it, after 10 s idle, or when this page closes)';
  }
  const shown = `${text}|${motionRefused}|${mine}|${s.claim && s.claim.jog}`;
  if (shown === rulesShown) return;   // the page is touched only when the rules change
  rulesShown = shown;
  box.textContent = text;
  box.className = 'claim' + (motionRefused ? ' refused' : mine ? ' mine' : '');
  box.hidden = !text;
  document.getElementById('release').hidden = !mine || (s.claim && s.claim.jog);
  for (const id of MOTION) {
    const el = document.getElementById(id);
    if (!el.classList.contains('held')) el.disabled = Boolean(motionRefused);
    el.title = motionRefused;
  }
}

function update(s) {
  const set = (id, v) => { const el = document.getElementById(id); if (el.textContent !== String(v)) el.textContent = v; };
  if ('latched' in s) showRules(s);
  if (!s.ok) {
    document.getElementById('drive-state').textContent = `no answer: ${s.message || ''}`;
    return;   // the last known values stay, greyed by age()
  }
  document.getElementById('drive-state').textContent = '';
  const axis = axisView.shownAxis();
  set('ro-actual', shown(axis, s.actual));
  set('ro-command', shown(axis, s.command));
  set('ro-error', shown(axis, s.error));
  set('ro-velocity', shown(axis, s.velocity));
  for (const el of document.getElementById('flags').children) el.classList.toggle('on', Boolean(s.flags[el.dataset.flag]));
  const alarm = document.getElementById('alarm');
  alarm.hidden = !s.flags.alarm;
  if (s.flags.alarm) set('alarm-text', `Alarm ${s.alarm}: ${s.alarm_text}`);
  io.update(s);
}

// Greys the drive's readouts and flags once they are no longer fresh, with their age.
export function age(linkAge, linkStale) {
  const view = document.querySelector('#drive-view .controls');
  const own = lastOk ? (performance.now() - lastOk) / 1000 : Infinity;
  const stale = linkStale || own > 1.0;
  view.classList.toggle('stale', stale);
  document.getElementById('ro-age').textContent = !stale ? '' :
    (lastOk ? `values ${own.toFixed(1)} s old: no longer known` : 'no values yet');
}

export function bind() {
  // The flags are there (all off) before the first status: filled in later, they would
  // push the buttons below them down under a pointer about to press one.
  document.getElementById('flags').innerHTML = FLAG_NAMES.map(([key, label]) =>
    `<span class="flag${key === 'alarm' || key.endsWith('limit') ? ' bad' : ''}" data-flag="${key}">${label}</span>`).join('');
  document.getElementById('servo-on').onclick = action('/servo', { on: true });
  document.getElementById('servo-off').onclick = action('/servo', { on: false });
  document.getElementById('home').onclick = action('/home');
  document.getElementById('stop').onclick = stop;
  document.getElementById('release').onclick = action('/release');
  document.getElementById('alarm-reset').onclick = action('/alarm-reset');
  limit(document.getElementById('move-pos'), INT32);
  limit(document.getElementById('move-vel'), VELOCITY);
  limit(document.getElementById('jog-speed'), VELOCITY);
  document.getElementById('move-form').onsubmit = (e) => {
    e.preventDefault();
    attempt(async () => {
      const body = {
        kind: document.getElementById('move-kind').value,
        position: readCounts(document.getElementById('move-pos'), 'Position', INT32, axisView.shownAxis()),
        velocity: readCounts(document.getElementById('move-vel'), 'Velocity', VELOCITY, axisView.shownAxis(), 'velocity'),
      };
      return post(`${drivePath(drive)}/move`, body);
    });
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

  // A status only stores its values; the page is updated once per animation frame at most,
  // so a fast live rate on a slow device leaves the main thread free for the jog's release.
  let latest = null;
  on('status', (data) => {
    if (!drive) return;
    const s = data.drives.find((d) => d.port === drive.port && d.slave === drive.slave);
    if (!s) return;
    if (s.ok) { lastOk = performance.now(); chart.add(data.t, s); }
    if (latest === null) requestAnimationFrame(() => { const shown = latest; latest = null; update(shown); });
    latest = s;
  });
}
