// Hold-to-run jog: the drive moves only while the button is held. The page sends
// jog-start, then a keep-alive every 100 ms; the server stops the drive when the
// button is released, when keep-alives stop for 300 ms, or when the page goes away.
// The keep-alives come from a worker thread's timer, so a page busy drawing its
// chart does not starve them. The hold ends when its press ends, wherever the
// pointer is then: a release off the button (it moved under the pointer, or the
// pointer capture was lost) still stops the drive and leaves the next press free.
import { beat as every, send } from './live.js';
import { VELOCITY } from './fields.js';
import { readCounts } from './axis.js';
import { shownAxis } from './axis_view.js';
import { show } from './notice.js';

const KEEP_ALIVE_MS = 100;
let held = null;           // the button held, and the pointer holding it
let heldPointer = null;
let beat = null;

// The keep-alives keep their pace while the chart draws (live.beat).
const startBeat = () => every(KEEP_ALIVE_MS, () => send({ type: 'keepalive' }));

function release() {
  if (!held) return;
  held.classList.remove('held');
  held = null;
  heldPointer = null;
  send({ type: 'jog-stop' });
  if (beat) beat.stop();
  beat = null;
}

export function bindJog(button, direction, currentDrive, speedInput) {
  button.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    const drive = currentDrive();
    if (!drive || held || button.disabled) return;
    let velocity;
    try {
      velocity = readCounts(speedInput, 'Jog speed', VELOCITY, shownAxis(), 'velocity');
    } catch (error) {
      show(error.message);
      return;
    }
    if (!send({ type: 'jog', port: drive.port, slave: drive.slave, direction, velocity })) {
      show('no connection to the server: jog not sent');
      return;
    }
    held = button;
    heldPointer = event.pointerId;
    button.classList.add('held');
    beat = startBeat();
    button.setPointerCapture(event.pointerId);
  });
  button.addEventListener('lostpointercapture', release);
}

for (const kind of ['pointerup', 'pointercancel']) {
  window.addEventListener(kind, (event) => { if (event.pointerId === heldPointer) release(); }, true);
}
window.addEventListener('blur', release);
document.addEventListener('visibilitychange', () => { if (document.hidden) release(); });
