// Hold-to-run jog: the drive moves only while the button is held. The page sends
// jog-start, then a keep-alive every 100 ms; the server stops the drive when the
// button is released, when keep-alives stop for 300 ms, or when the page goes away.
import { send } from './live.js';

const KEEP_ALIVE_MS = 100;
let beat = null;
let held = null;

function release() {
  if (!held) return;
  held.classList.remove('held');
  held = null;
  clearInterval(beat);
  beat = null;
  send({ type: 'jog-stop' });
}

export function bindJog(button, direction, currentDrive, speedInput) {
  button.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    const drive = currentDrive();
    if (!drive || held) return;
    const velocity = Math.max(1, Math.round(Number(speedInput.value) || 0));
    if (!send({ type: 'jog', port: drive.port, slave: drive.slave, direction, velocity })) return;
    held = button;
    button.classList.add('held');
    button.setPointerCapture(event.pointerId);
    beat = setInterval(() => send({ type: 'keepalive' }), KEEP_ALIVE_MS);
  });
  for (const kind of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(kind, release);
  }
}

window.addEventListener('blur', release);
document.addEventListener('visibilitychange', () => { if (document.hidden) release(); });
