// The server's JSON API. Each request carries the access token (client.js) as
// "Authorization: Bearer" and names this page. A refused token is reported at once
// (onRefused).
import { accessToken, identity, tokenReady } from './client.js';

export class ApiError extends Error {
  constructor(status, body) {
    const e = (body && body.error) || {};
    super(e.message || `request failed (${status})`);
    this.status = status;
    this.code = e.code;
    this.body = body;
  }
}

const refusedListeners = [];
export function onRefused(fn) { refusedListeners.push(fn); }

export async function call(method, path, body) {
  await tokenReady;
  const headers = {
    Authorization: `Bearer ${accessToken()}`,
    'X-Zetmotion-Client': identity.id,
    'X-Zetmotion-Client-Name': identity.name,
  };
  const options = { method, credentials: 'omit', headers, cache: 'no-store' };
  if (body !== undefined) {
    if (typeof body === 'string') {
      headers['Content-Type'] = 'text/csv';
      options.body = body;
    } else {
      headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
  }
  const response = await fetch('/api/v1' + path, options);
  const type = response.headers.get('Content-Type') || '';
  const data = type.includes('json') ? await response.json() : await response.text();
  if (response.status === 401) for (const fn of refusedListeners) fn(data);
  if (!response.ok) throw new ApiError(response.status, data);
  return data;
}

export const get = (path) => call('GET', path);
export const post = (path, body = {}) => call('POST', path, body);
export const put = (path, body) => call('PUT', path, body);

export const drivePath = (drive) => `/drives/${drive.port}/${drive.slave}`;
