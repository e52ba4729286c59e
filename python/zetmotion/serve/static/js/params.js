// Parameters: read a range, edit a value (written at once), save all to ROM.
import { get, put, post, drivePath } from './api.js';
import { attempt, show } from './notice.js';
import { BYTE, INT32, readNumber } from './fields.js';

export function bind(currentDrive) {
  const body = document.querySelector('#param-table tbody');
  document.getElementById('param-read').onclick = async () => {
    const d = currentDrive();
    const result = await attempt(() => {
      const first = readNumber(document.getElementById('param-first'), 'From', BYTE);
      const count = readNumber(document.getElementById('param-count'), 'Count', [1, 256 - first]);
      return get(`${drivePath(d)}/parameters?first=${first}&count=${count}`);
    });
    if (!result) return;
    body.innerHTML = '';
    for (const p of result.parameters) {
      const tr = document.createElement('tr');
      tr.innerHTML = `<td>${p.number}</td><td class="num"><input type="number" step="1" value="${p.value}" data-param="${p.number}"></td><td><button>Set</button></td>`;
      const input = tr.querySelector('input');
      const set = async () => {
        const done = await attempt(() => put(`${drivePath(d)}/parameters/${p.number}`,
          { value: readNumber(input, `parameter ${p.number}`, INT32) }));
        if (done) { input.classList.remove('changed'); input.value = done.value; }
      };
      input.oninput = () => input.classList.add('changed');
      input.onkeydown = (e) => { if (e.key === 'Enter') set(); };
      tr.querySelector('button').onclick = set;
      body.append(tr);
    }
  };
  document.getElementById('param-save').onclick = async () => {
    if (!confirm('Save all working parameters to the drive\'s ROM?')) return;
    const d = currentDrive();
    if (await attempt(() => post(`${drivePath(d)}/parameters/save`, { confirm: true }))) show('parameters saved to ROM', 'info');
  };
}
