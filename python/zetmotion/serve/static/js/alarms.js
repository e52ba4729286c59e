// Alarms that stay on screen until someone acknowledges them: stops that failed.
// The server keeps them, so every page shows the same ones (also a page opened
// later) and an acknowledgement ends them on every page; beside them, the stops
// the server still has to send again. This page adds alarms of its own only for a
// stop request that got no answer at all, which only it knows of.
import { ApiError, get, post } from './api.js';
import { show } from './notice.js';
import { nameOf } from './axis.js';

const fromServer = new Map();   // alarm id -> the server's alarm
let pending = [];               // the server's pending stops
const local = new Map();        // key -> { text, time } (this page's own)

const clock = (seconds) => new Date(seconds * 1000).toLocaleTimeString();

function alarmText(a) {
  const base = `${a.kind} FAILED on drive ${a.slave}${nameOf(a.port, a.slave)} of port ${a.port} (${a.reason}, by ${a.by}): ${a.message}`;
  return a.pending ? `${base}; sent again when the drive answers` : `${base}; the drive stands since ${clock(a.standing_since)}`;
}

const items = new Map();   // key -> <li> on screen, kept while its alarm stays

function putItem(list, key, text, time, acknowledge) {
  let item = items.get(key);
  if (!item) {
    item = document.createElement('li');
    item.dataset.key = key;
    item.innerHTML = '<span></span> <time></time>';
    if (acknowledge) {
      const button = document.createElement('button');
      button.textContent = 'Acknowledge';
      item.append(' ', button);
    }
    items.set(key, item);
  }
  item.className = acknowledge ? 'alarm-item' : 'alarm-item pending';
  item.querySelector('span').textContent = text;
  item.querySelector('time').textContent = time;
  if (acknowledge) item.querySelector('button').onclick = acknowledge;
  list.append(item);   // in order: an item on screen moves, it is not made again
}

function render() {
  const list = document.getElementById('alarms');
  const wanted = new Set();
  const put = (key, ...rest) => { wanted.add(key); putItem(list, key, ...rest); };
  for (const p of pending) {
    put(`pending-${p.port}-${p.slave}`, `STOP PENDING on drive ${p.slave}${nameOf(p.port, p.slave)} of port ${p.port}: its ${p.kind} (${p.reason}, by ${p.by}) is not confirmed; the server sends it again when the drive answers. Motion is refused until it stands.`, clock(p.since), null);
  }
  for (const a of [...fromServer.values()].sort((x, y) => x.id - y.id)) {
    put(`alarm-${a.id}`, alarmText(a), clock(a.time), () => acknowledge(a.id));
  }
  for (const [key, a] of local) {
    put(key, a.text, a.time, () => { local.delete(key); render(); });
  }
  for (const [key, item] of items) {
    if (!wanted.has(key)) { item.remove(); items.delete(key); }
  }
}

// The server's alarms and pending stops, as its hello or GET /alarms give them.
export function setFromServer({ alarms, pending: stops }) {
  fromServer.clear();
  for (const a of alarms || []) fromServer.set(a.id, a);
  pending = stops || [];
  render();
}

export async function refresh() {
  try {
    setFromServer(await get('/alarms'));
  } catch (error) {
    // the server does not answer: what is on screen stays, the link banner says why
  }
}

async function acknowledge(id) {
  try {
    await post(`/alarms/${id}/acknowledge`);
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 404)) show(`acknowledge: ${error.message}`);
  }
  await refresh();
}

// The server's events about stops: an alarm raised, renewed or acknowledged (by anyone).
export function onEvent(e) {
  if (e.event === 'stop-alarm') {
    fromServer.set(e.alarm.id, e.alarm);
    refresh();   // the pending list changed with it
  } else if (e.event === 'stop-alarm-acknowledged') {
    fromServer.delete(e.id);
    render();
  } else if (e.event === 'stop' && e.ok) {
    refresh();
  }
}

export function raise(key, text) {
  local.set(key, { text, time: new Date().toLocaleTimeString() });
  render();
}

export const count = () => fromServer.size + local.size;

// The outcome of stops as the server reports them: a failed one is the server's alarm.
export function reportStops(outcomes, what) {
  const failed = outcomes.filter((o) => !o.ok);
  for (const o of failed) {
    if (o.alarm === undefined) raise(`stop-${o.port}-${o.slave}`, `${o.kind} FAILED on drive ${o.slave}${nameOf(o.port, o.slave)} of port ${o.port}: ${o.message}`);
  }
  refresh();
  if (failed.length) show(`${what}: failed on ${failed.length} of ${outcomes.length} drive(s)`);
  else show(`${what}: ${outcomes.length} drive(s) standing`, 'info');
}

// Runs a stop request and reports its outcome (a 502 carries the failed drives).
export async function stopping(request, what) {
  try {
    reportStops((await request()).stopped, what);
  } catch (error) {
    if (error instanceof ApiError && error.body && error.body.stopped) reportStops(error.body.stopped, what);
    else raise(`request-${what}`, `${what} not confirmed: ${error.message}`);
  }
}
