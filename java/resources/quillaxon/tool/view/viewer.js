'use strict';
// The viewer's page: a loop of JPEG frames, statistics and histogram polled
// from the server, and the camera's attributes as controls. Every text from
// the camera reaches the page through textContent or a form value, never as HTML.

// The token is the first segment of the page's path (/TOKEN/), which every
// relative address of the page carries; writes send it in a header as well.
const token = location.pathname.split('/')[1] || '';
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

async function call(path, options) {
  const response = await fetch(path, Object.assign({ credentials: 'same-origin', cache: 'no-store' }, options));
  const body = response.headers.get('Content-Type')?.startsWith('application/json') ? await response.json() : null;
  return { ok: response.ok, status: response.status, body };
}

function post(path, value) {
  return call(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ku-Token': token },
    body: JSON.stringify(value),
  });
}

// ---- the live image

const shownTimes = [];
let framesShown = 0;
const frameListeners = []; // called after each frame shown (the controls pace their writes by it)

// The set-up tools may ask for part of the frame at full resolution, or for its clipping painted.
let frameRequest = null; // the AbortController of the frame request on its way
let refreshWanted = false;

function fetchFrame(after) {
  const more = typeof window.kuFrameQuery === 'function' ? window.kuFrameQuery() : '';
  frameRequest = new AbortController();
  const request = fetch('frame.jpg?after=' + after + more, { credentials: 'same-origin', cache: 'no-store', signal: frameRequest.signal });
  request.catch(() => {}); // a request dropped before the loop awaits it is no error; the loop sees it when it does
  return request;
}

// The view asks for something else (clipping, another part): the request on its way is
// dropped and the newest frame asked for again, which matters when frames come seldom (triggers).
window.kuRefreshFrame = () => {
  refreshWanted = true;
  if (frameRequest) frameRequest.abort();
};

// The frames shown per second over the last two seconds: 0 once frames stop coming.
function shownRate() {
  const now = performance.now();
  while (shownTimes.length && shownTimes[0] < now - 2000) shownTimes.shift();
  if (shownTimes.length < 2) return 0;
  return (shownTimes.length - 1) * 1000 / Math.max(now - shownTimes[0], shownTimes[shownTimes.length - 1] - shownTimes[0]);
}

// One request waits on the server while the browser decodes the frame before it:
// the next frame is encoded meanwhile, and still only when this page is ready for it.
async function frameLoop() {
  let after = 0;
  let shownUrl = null;
  let next = fetchFrame(after);
  for (;;) {
    if (window.kuGridMode) {
      // The grid shows this camera in its own tile: no picture is made for the hidden image.
      if (frameRequest) frameRequest.abort();
      while (window.kuGridMode) await sleep(200);
      next = fetchFrame(after);
    }
    try {
      const response = await next;
      if (response.status === 200) {
        after = Number(response.headers.get('X-Frame-Sequence'));
        next = fetchFrame(after);
        const url = URL.createObjectURL(await response.blob());
        // Decoded off screen, then swapped in whole: the page never shows a half-loaded image.
        const decoded = new Image();
        decoded.src = url;
        await decoded.decode().catch(() => {});
        const crop = (response.headers.get('X-Crop') || '').split(',').map(Number);
        const width = Number(response.headers.get('X-Frame-Width'));
        const height = Number(response.headers.get('X-Frame-Height'));
        const part = crop.length === 4 && !(crop[0] === 0 && crop[1] === 0 && crop[2] === width && crop[3] === height);
        if (part && typeof window.kuShowCrop === 'function') {
          // A part at full resolution goes over the fitted image, which stays as it was.
          window.kuShowCrop(decoded, url, { x: crop[0], y: crop[1], width: crop[2], height: crop[3] });
        } else {
          decoded.id = 'live';
          decoded.alt = 'live image of the camera';
          document.getElementById('live').replaceWith(decoded);
          if (shownUrl) URL.revokeObjectURL(shownUrl);
          shownUrl = url;
          if (typeof window.kuShowCrop === 'function') window.kuShowCrop(null);
        }
        $('waiting').hidden = true;
        $('overlay-serial').textContent = response.headers.get('X-Camera-Serial') || '';
        $('overlay-format').textContent = response.headers.get('X-Frame-Format') || '';
        $('overlay-size').textContent = response.headers.get('X-Frame-Width') + ' \u00d7 ' + response.headers.get('X-Frame-Height');
        $('frame-count').textContent = response.headers.get('X-Frame-Count');
        shownTimes.push(performance.now());
        framesShown++;
        for (const listener of frameListeners) listener();
      } else {
        if (response.status !== 204) await sleep(1000);
        next = fetchFrame(after);
      }
    } catch (e) {
      if (refreshWanted) {
        refreshWanted = false;
        next = fetchFrame(Math.max(0, after - 1));
        continue;
      }
      await sleep(1000);
      next = fetchFrame(after);
    }
  }
}

// ---- statistics, histogram, link events, banner

let eventSequence = 0;

function drawHistogram(histogram) {
  const canvas = $('histogram');
  const g = canvas.getContext('2d');
  const w = canvas.width;
  const h = canvas.height;
  g.clearRect(0, 0, w, h);
  if (!histogram) return;
  const grey = histogram.red.every((v, i) => v === histogram.green[i] && v === histogram.blue[i]);
  const shown = grey ? [['red', '#d8d8d8']] : [['red', '#ff5a50'], ['green', '#50dc50'], ['blue', '#5a8cff']];
  // Square roots keep a spike (a flat background) from flattening everything else.
  let peak = 1;
  for (const [name] of shown) for (const v of histogram[name]) peak = Math.max(peak, Math.sqrt(v));
  g.lineWidth = 1.5;
  for (const [name, colour] of shown) {
    g.strokeStyle = colour;
    g.beginPath();
    histogram[name].forEach((v, i) => {
      const y = h - 1 - (Math.sqrt(v) / peak) * (h - 2);
      if (i === 0) g.moveTo(0, y);
      else g.lineTo(i * (w - 1) / 255, y);
    });
    g.stroke();
  }
}

function showEvents(events) {
  const list = $('events');
  for (const e of events) {
    const item = element('li', null, e.time + '  ' + e.event + '  ' + (e.serial || e.id));
    list.prepend(item);
    eventSequence = Math.max(eventSequence, e.sequence);
  }
  while (list.children.length > 50) list.lastChild.remove();
}

let viewedCamera = null;

async function stateLoop() {
  for (;;) {
    try {
      const { ok, body } = await call('api/state?events=' + eventSequence);
      if (ok) {
        const s = body.stats;
        $('stat-fps').textContent = s.fps.toFixed(1);
        $('stat-completed').textContent = s.completed;
        $('stat-failed').textContent = s.failed;
        $('stat-camera-dropped').textContent = s.cameraDropped ?? '-';
        $('stat-gaps').textContent = s.counterGaps;
        $('stat-skipped').textContent = body.viewer.skipped;
        $('stat-shown').textContent = (body.problem ? 0 : shownRate()).toFixed(1);
        if (window.kuControls && body.controls) window.kuControls.values(body.controls);
        drawHistogram(body.histogram);
        const banner = $('banner');
        banner.hidden = !body.problem;
        document.querySelector('.picture').classList.toggle('gone', Boolean(body.problem));
        banner.textContent = body.problem || '';
        if (body.events.length) {
          showEvents(body.events);
          loadCameras();
        }
        if (body.camera && body.camera.id !== viewedCamera) {
          viewedCamera = body.camera.id;
          loadCameras();
          loadAttributes(true);
        }
      }
    } catch (e) {
      // the next round tries again
    }
    await sleep(500);
  }
}

// ---- cameras

async function loadCameras() {
  const { ok, body } = await call('api/cameras');
  if (!ok) return;
  const select = $('camera-select');
  select.replaceChildren();
  for (const c of body.cameras) {
    const option = element('option', null, c.serial + ' \u2013 ' + c.name + (c.reachable ? '' : ' (unreachable)'));
    option.value = c.id;
    option.selected = c.id === body.current;
    select.append(option);
  }
  if (body.current && !body.cameras.some((c) => c.id === body.current)) {
    const gone = element('option', null, body.currentSerial + ' (gone)');
    gone.value = body.current;
    gone.disabled = true;
    gone.selected = true;
    select.prepend(gone);
  }
}

$('camera-select').addEventListener('change', async (event) => {
  const { ok, body } = await post('api/camera', { camera: event.target.value });
  if (!ok) {
    const banner = $('banner');
    banner.hidden = false;
    banner.textContent = body ? body.error : 'the camera could not be opened';
  }
});

// ---- attributes

const controls = new Map(); // name -> { attribute, control, value, error }

function rangeText(a) {
  if (a.names) return a.names.join(' | ');
  if (a.min !== undefined) return a.min + ' \u2026 ' + a.max + (a.unit ? ' ' + a.unit : '') + (a.step ? ', in steps of ' + a.step : '');
  return '';
}

function makeControl(a) {
  if (a.type === 'Command') {
    const b = element('button', null, 'Run');
    b.type = 'button';
    b.addEventListener('click', () => run(a.name));
    return b;
  }
  if (!a.writable) return element('span', 'value', a.value ?? '');
  if (a.names) {
    const s = element('select');
    for (const name of a.names) {
      const o = element('option', null, name);
      o.value = name;
      s.append(o);
    }
    s.addEventListener('change', () => write(a.name, s.value));
    return s;
  }
  const input = element('input');
  if (a.type === 'Boolean') {
    input.type = 'checkbox';
    input.addEventListener('change', () => write(a.name, input.checked ? 'true' : 'false'));
    return input;
  }
  if (a.type === 'Uint32' || a.type === 'Float32') {
    input.type = 'number';
    input.step = a.type === 'Float32' ? 'any' : String(a.step || 1);
    if (a.min !== undefined) {
      input.min = a.min;
      input.max = a.max;
    }
  } else {
    input.type = 'text';
  }
  input.addEventListener('change', () => write(a.name, input.value));
  return input;
}

function setValue(entry, value) {
  const c = entry.control;
  if (document.activeElement === c) return;
  if (c.tagName === 'SPAN') c.textContent = value ?? '';
  else if (c.type === 'checkbox') c.checked = value === 'true' || value === '1';
  else if (c.tagName !== 'BUTTON') c.value = value ?? '';
}

function buildAttributes(list) {
  const root = $('attributes');
  root.replaceChildren();
  controls.clear();
  const groups = new Map();
  for (const a of list) {
    if (!groups.has(a.category)) {
      const d = element('details');
      d.open = true;
      d.append(element('summary', null, a.category || '/'));
      groups.set(a.category, d);
      root.append(d);
    }
    const row = element('div', 'attr');
    const label = element('div', 'name');
    label.append(element('div', null, a.name), element('div', 'type', a.type + (a.unit ? ', ' + a.unit : '')
      + (a.volatile ? ', volatile' : '') + (a.writable ? '' : ', read-only')));
    const control = makeControl(a);
    control.setAttribute('data-attr', a.name);
    row.append(label, control);
    const range = rangeText(a);
    if (range && a.writable && a.type !== 'Command' && a.type !== 'Boolean') row.append(element('div', 'range', range));
    const error = element('div', 'error');
    error.setAttribute('data-error-for', a.name);
    row.append(error);
    groups.get(a.category).append(row);
    const entry = { attribute: a, control, error };
    controls.set(a.name, entry);
    setValue(entry, a.value);
  }
}

async function loadAttributes(rebuild) {
  const { ok, body } = await call('api/attributes');
  if (!ok) return;
  const names = body.attributes.map((a) => a.name).join('\n');
  if (rebuild || names !== [...controls.keys()].join('\n')) {
    buildAttributes(body.attributes);
    if (window.kuControls) window.kuControls.build(body.attributes);
    return;
  }
  for (const a of body.attributes) {
    const entry = controls.get(a.name);
    if (entry && a.type !== 'Command') setValue(entry, a.value);
  }
}

function showResult(name, ok, body) {
  const entry = controls.get(name);
  if (!entry) return;
  entry.error.textContent = ok ? '' : (body ? body.error : 'refused');
  if (ok && body && body.value !== undefined) setValue(entry, body.value);
}

async function write(name, value) {
  const { ok, body } = await post('api/attribute', { name, value });
  showResult(name, ok, body);
  if (ok) loadAttributes(false);
}

async function run(name) {
  const { ok, body } = await post('api/command', { name });
  showResult(name, ok, body);
}

async function attributeLoop() {
  for (;;) {
    await sleep(2000);
    try {
      await loadAttributes(false);
    } catch (e) {
      // the next round tries again
    }
  }
}

// ---- snapshot

$('snapshot').addEventListener('click', () => {
  const a = document.createElement('a');
  a.href = 'snapshot.png?at=' + Date.now();
  a.download = '';
  document.body.append(a);
  a.click();
  a.remove();
  $('snapshot-status').textContent = 'snapshot requested';
});

frameLoop();
stateLoop();
attributeLoop();
