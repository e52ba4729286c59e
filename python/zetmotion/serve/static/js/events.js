// The server's event log (alarms, stops and their outcome, latch, claims, port
// lost and found), as the server keeps it: read at connect, then followed live.
// A drive is named by its axis, and a position is in its unit, when it has them.
import { axisOf, nameOf, shown as inUnit, unitOf } from './axis.js';

const shown = new Set();
const MAX_ROWS = 500;

function describe(e) {
  const drive = e.slave !== undefined ? `port ${e.port} drive ${e.slave}${nameOf(e.port, e.slave)}: ` : (e.port !== undefined ? `port ${e.port}: ` : '');
  switch (e.event) {
    case 'alarm': return `${drive}alarm ${e.alarm} (${e.alarm_text})`;
    case 'alarm-cleared': return `${drive}alarm cleared`;
    case 'move-finished': return `${drive}motion ended at ${inUnit(axisOf(e.port, e.slave), e.actual)} ${unitOf(axisOf(e.port, e.slave))}${e.in_position ? ', in position' : ''}`;
    case 'stop': return `${drive}${e.kind} (${e.reason}, by ${e.by}): ${e.ok ? e.outcome : 'FAILED: ' + e.message} (${e.sent} sent, ${e.ms} ms)`;
    case 'latched': return `emergency stop latched by ${e.by} on ${e.drives.map((d) => `${d[0]}/${d[1]}`).join(', ')}`;
    case 'latch-reset': return `emergency stop latch reset by ${e.by} on ${e.drives.map((d) => `${d[0]}/${d[1]}`).join(', ')}`;
    case 'claim': return `${drive}held by ${e.by}`;
    case 'claim-ended': return `${drive}no longer held by ${e.by} (${e.why})`;
    case 'port-lost': return `${drive}lost: ${e.message}`;
    case 'port-found': return `${drive}found again`;
    case 'port-reopened': return `${drive}opened again by the server after ${e.after_s} s, its drives checked (${e.tries} tries)`;
    case 'port-foreign': return `${drive}${e.message}`;
    case 'stop-alarm': return `port ${e.alarm.port} drive ${e.alarm.slave}${nameOf(e.alarm.port, e.alarm.slave)}: ${e.alarm.kind} ${e.alarm.pending ? 'failed: ' + e.alarm.message : 'holds now: the drive stands'}`;
    case 'stop-alarm-acknowledged': return `${drive}failed-stop alarm ${e.id} acknowledged by ${e.by}`;
    default: return `${drive}${e.event}`;
  }
}

export function add(e) {
  if (e.id === undefined || shown.has(e.id) || e.event === 'scan') return;
  shown.add(e.id);
  const body = document.querySelector('#event-table tbody');
  const tr = document.createElement('tr');
  tr.className = (e.event === 'stop' && !e.ok) || e.event === 'alarm' || e.event === 'port-lost' || e.event === 'port-foreign' ? 'bad' : '';
  const time = new Date(e.time * 1000).toLocaleTimeString();
  tr.innerHTML = '<td class="num"></td><td></td><td></td>';
  tr.children[0].textContent = time;
  tr.children[1].textContent = e.event;
  tr.children[2].textContent = describe(e);
  body.prepend(tr);
  while (body.children.length > MAX_ROWS) body.lastElementChild.remove();
}

export { describe };
