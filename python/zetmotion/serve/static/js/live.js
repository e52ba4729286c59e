// The WebSocket: live status of every drive at the chosen rate, events, and the
// jog messages going the other way. It reconnects by itself.
const listeners = { status: [], event: [], open: [], close: [] };
let socket = null;
let wantedRate = 20;

export function on(kind, fn) { listeners[kind].push(fn); }

function emit(kind, data) { for (const fn of listeners[kind]) fn(data); }

export function connect(rate = wantedRate) {
  wantedRate = rate;
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(`${scheme}://${location.host}/api/v1/live?rate=${rate}`);
  socket.onopen = () => emit('open');
  socket.onclose = () => {
    emit('close');
    setTimeout(() => connect(wantedRate), 1000);
  };
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.type === 'status') emit('status', data);
    else if (data.type === 'event') emit('event', data);
  };
}

// A new rate for this page; it also holds for the connections after a reconnect.
export function setRate(hz) {
  wantedRate = hz;
  send({ type: 'rate', hz });
}

export function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify(message));
    return true;
  }
  return false;
}
