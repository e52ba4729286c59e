// The tail of the port's log file.
import { get } from './api.js';
import { attempt } from './notice.js';

export function bind(currentDrive) {
  const refresh = async () => {
    const d = currentDrive();
    const log = await attempt(() => get(`/ports/${d.port}/log?lines=200`));
    if (!log) return;
    const pre = document.getElementById('log-text');
    pre.textContent = log.lines.join('\n') || `(${log.path}: empty)`;
    pre.scrollTop = pre.scrollHeight;
  };
  document.getElementById('log-refresh').onclick = refresh;
  return refresh;
}
