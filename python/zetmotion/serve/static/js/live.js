// The WebSocket: live status of every drive at the chosen rate, events, errors,
// and the jog messages going the other way. It reconnects by itself. A browser
// cannot give a WebSocket a header: each connection takes a ticket the page asks
// for with its token, good once and for a few seconds.
import { identity } from './client.js';
import { post } from './api.js';

const listeners = { status: [], event: [], error: [], hello: [], open: [], close: [] };
let socket = null;
let wantedRate = 20;
let claimBeat = null;
// A velocity move this page started runs while the page keeps its claims alive
// (the server stops it a couple of seconds after the keep-alives end).
const CLAIM_KEEP_ALIVE_MS = 500;

// fn every ms from a timer beside the page's main thread (a tiny worker from a
// blob), so a page busy drawing keeps the pace; a plain interval when workers
// cannot be made. Returns { stop }.
export function beat(ms, fn) {
  try {
    const code = `setInterval(() => postMessage(0), ${ms});`;
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    worker.onmessage = fn;
    return { stop: () => worker.terminate() };
  } catch (error) {
    const timer = setInterval(fn, ms);
    return { stop: () => clearInterval(timer) };
  }
}

export function on(kind, fn) { listeners[kind].push(fn); }

function emit(kind, data) { for (const fn of listeners[kind]) fn(data); }

export async function connect(rate = wantedRate) {
  wantedRate = rate;
  if (!claimBeat) claimBeat = beat(CLAIM_KEEP_ALIVE_MS, () => send({ type: 'keepalive' }));
  let ticket;
  try {
    ticket = (await post('/live/ticket')).ticket;
  } catch (error) {   // refused (said by api.js) or no server: try again, as after a close
    emit('close', error);
    setTimeout(() => connect(wantedRate), 1000);
    return;
  }
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const query = `rate=${wantedRate}&client=${identity.id}&name=${encodeURIComponent(identity.name)}` +
    `&ticket=${encodeURIComponent(ticket)}`;
  socket = new WebSocket(`${scheme}://${location.host}/api/v1/live?${query}`);
  socket.onopen = () => emit('open');
  socket.onclose = (e) => {
    emit('close', e);
    setTimeout(() => connect(wantedRate), 1000);
  };
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.type === 'hello') identity.public = data.client;
    if (listeners[data.type]) emit(data.type, data);
  };
}

export const connected = () => Boolean(socket && socket.readyState === WebSocket.OPEN);

// A new rate for this page; it also holds for the connections after a reconnect.
export function setRate(hz) {
  wantedRate = hz;
  send({ type: 'rate', hz });
}

export function send(message) {
  if (connected()) {
    socket.send(JSON.stringify(message));
    return true;
  }
  return false;
}
