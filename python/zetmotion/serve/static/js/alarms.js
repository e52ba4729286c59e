// Alarms that stay on screen until someone acknowledges them: a stop or an
// emergency stop that failed, and the like. Raised by this page or by the server's
// events, so every page that shows the drive shows them.
import { ApiError } from './api.js';
import { show } from './notice.js';

const raised = new Map();   // key -> element

export function raise(key, text) {
  const list = document.getElementById('alarms');
  let item = raised.get(key);
  if (!item) {
    item = document.createElement('li');
    item.className = 'alarm-item';
    item.innerHTML = '<span></span> <time></time> <button>Acknowledge</button>';
    item.querySelector('button').onclick = () => { item.remove(); raised.delete(key); };
    raised.set(key, item);
    list.append(item);
  }
  item.querySelector('span').textContent = text;
  item.querySelector('time').textContent = new Date().toLocaleTimeString();
  item.dataset.key = key;
}

export function clear(key) {
  const item = raised.get(key);
  if (item) { item.remove(); raised.delete(key); }
}

export const count = () => raised.size;

// The outcome of stops as the server reports them: failures stay as alarms.
export function reportStops(outcomes, what) {
  const failed = outcomes.filter((o) => !o.ok);
  for (const o of failed) alarms.raise(`stop-${o.port}-${o.slave}`, `${o.kind} FAILED on drive ${o.slave} of port ${o.port}: ${o.message}`);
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
