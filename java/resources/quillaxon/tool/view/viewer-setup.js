'use strict';
// The viewer's set-up tools: zoom and pan of the live image, the pixel under
// the pointer in the camera's own units, a crosshair, a region drawn with the
// mouse that becomes the camera's region, a live focus figure, the clipped
// pixels painted, a line's intensity profile, full screen, record and stop,
// and keyboard shortcuts. Zoomed in beyond the fitted picture's resolution,
// the page asks for the visible part at the camera's own resolution and lays
// it over the picture. Runs beside viewer.js and uses its call and post.

(() => {
  const picture = document.querySelector('.picture');
  const marks = document.getElementById('marks');
  const byId = (id) => document.getElementById(id);

  // Zoom z and translation (tx, ty) of the image's box, in CSS pixels; z = 1 is the fitted image.
  const view = { z: 1, tx: 0, ty: 0 };
  const tools = { crosshair: false, regionMode: false, region: null, drag: null, pan: null, pointer: null,
    clipping: false, profileMode: false, line: null, lineDrag: null, crop: null };
  const MAX_ZOOM_OVER_ONE_TO_ONE = 8;

  const image = () => document.getElementById('live');

  // The frame's own size, as the overlay shows it ("640 × 480").
  function frameSize() {
    const m = /(\d+)\D+(\d+)/.exec(byId('overlay-size').textContent || '');
    return m ? { w: Number(m[1]), h: Number(m[2]) } : null;
  }

  // Where the frame lies in the untransformed image box: the box is scaled to
  // fit (object-fit: contain) and centred.
  function layout() {
    const img = image();
    const size = frameSize();
    if (!img || !size || !img.naturalWidth) return null;
    const boxW = img.clientWidth;
    const boxH = img.clientHeight;
    const c = Math.min(boxW / img.naturalWidth, boxH / img.naturalHeight);
    return {
      boxW, boxH, size,
      ox: (boxW - img.naturalWidth * c) / 2,
      oy: (boxH - img.naturalHeight * c) / 2,
      // CSS pixels of the fitted box per frame pixel
      scale: (c * img.naturalWidth) / size.w,
    };
  }

  // Frame pixel under a point of the picture (client coordinates), or null outside the frame.
  function framePoint(clientX, clientY, clamp) {
    const l = layout();
    if (!l) return null;
    const r = picture.getBoundingClientRect();
    const bx = (clientX - r.left - picture.clientLeft - view.tx) / view.z;
    const by = (clientY - r.top - picture.clientTop - view.ty) / view.z;
    let x = (bx - l.ox) / l.scale;
    let y = (by - l.oy) / l.scale;
    if (clamp) {
      x = Math.max(0, Math.min(l.size.w, x));
      y = Math.max(0, Math.min(l.size.h, y));
    } else if (x < 0 || y < 0 || x >= l.size.w || y >= l.size.h) {
      return null;
    }
    return { x, y };
  }

  // Picture coordinates (CSS pixels from its content corner) of a frame position.
  function screenPoint(l, x, y) {
    return { x: view.tx + (l.ox + x * l.scale) * view.z, y: view.ty + (l.oy + y * l.scale) * view.z };
  }

  const dpr = () => window.devicePixelRatio || 1;

  // The zoom that shows one camera pixel per screen (device) pixel.
  function oneToOne() {
    const l = layout();
    return l ? 1 / (l.scale * dpr()) : 1;
  }

  // Screen (device) pixels per camera pixel at the zoom now.
  function screenPerCamera() {
    const l = layout();
    return l ? l.scale * view.z * dpr() : 1;
  }

  // True when the screen shows the frame finer than the fitted picture holds it (a halved big frame zoomed in).
  function wantsCrop() {
    const img = image();
    const l = layout();
    if (!img || !l || !img.naturalWidth) return false;
    return screenPerCamera() > (img.naturalWidth / l.size.w) * 1.001;
  }

  // The part of the frame to ask for: the visible part and a quarter of its size around it, for panning.
  function visibleCrop() {
    const l = layout();
    const r = picture.getBoundingClientRect();
    const a = framePoint(r.left + picture.clientLeft, r.top + picture.clientTop, true);
    const b = framePoint(r.left + picture.clientLeft + picture.clientWidth, r.top + picture.clientTop + picture.clientHeight, true);
    if (!l || !a || !b) return null;
    const mx = (b.x - a.x) / 4;
    const my = (b.y - a.y) / 4;
    const x0 = Math.max(0, Math.floor(a.x - mx));
    const y0 = Math.max(0, Math.floor(a.y - my));
    const x1 = Math.min(l.size.w, Math.ceil(b.x + mx));
    const y1 = Math.min(l.size.h, Math.ceil(b.y + my));
    return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
  }

  // What the next frame request adds: the part wanted at full resolution, and the clipping.
  window.kuFrameQuery = () => {
    let q = tools.clipping ? '&clip=1' : '';
    const c = wantsCrop() ? visibleCrop() : null;
    if (c) q += '&x=' + c.x + '&y=' + c.y + '&w=' + c.width + '&h=' + c.height;
    return q;
  };

  let cropUrl = null;
  // Lays a part of the frame at full resolution over the picture (null: takes it away).
  window.kuShowCrop = (img, url, rect) => {
    const shown = document.getElementById('crop');
    if (!img) {
      if (!shown.hidden) shown.hidden = true;
      tools.crop = null;
      return;
    }
    img.id = 'crop';
    img.className = 'crop';
    img.alt = '';
    shown.replaceWith(img);
    if (cropUrl) URL.revokeObjectURL(cropUrl);
    cropUrl = url;
    tools.crop = rect;
    placeCrop();
  };

  function placeCrop() {
    const img = document.getElementById('crop');
    const l = layout();
    const r = tools.crop;
    if (!r || !l || !wantsCrop()) {
      img.hidden = true;
      return;
    }
    const a = screenPoint(l, r.x, r.y);
    const size = l.scale * view.z;
    img.style.left = a.x + 'px';
    img.style.top = a.y + 'px';
    img.style.width = r.width * size + 'px';
    img.style.height = r.height * size + 'px';
    img.hidden = false;
  }

  // From 1:1 of a frame smaller than the fitted image (or the fitted image) up to 8 times 1:1;
  // an image smaller than the picture is centred, a larger one always covers it.
  function clampView() {
    const img = image();
    const w = img ? img.clientWidth : 0;
    const h = img ? img.clientHeight : 0;
    view.z = Math.max(Math.min(1, oneToOne()), Math.min(view.z, Math.max(4, oneToOne() * MAX_ZOOM_OVER_ONE_TO_ONE)));
    if (view.z <= 1) {
      view.tx = (w - w * view.z) / 2;
      view.ty = (h - h * view.z) / 2;
    } else {
      view.tx = Math.min(0, Math.max(w - w * view.z, view.tx));
      view.ty = Math.min(0, Math.max(h - h * view.z, view.ty));
    }
  }

  function apply() {
    clampView();
    picture.style.setProperty('--tx', view.tx + 'px');
    picture.style.setProperty('--ty', view.ty + 'px');
    picture.style.setProperty('--zoom', String(view.z));
    picture.classList.toggle('zoomed', view.z > 1);
    // In camera pixels: 100 % is one camera pixel per screen pixel, whatever the fitted size.
    const k = screenPerCamera();
    byId('zoom-level').textContent = (k >= 10 ? Math.round(k * 100) : Number((k * 100).toPrecision(3))) + ' %'
      + (Math.abs(k - 1) < 1e-3 ? ' (1:1)' : '');
    placeCrop();
    drawMarks();
  }

  // Zooms to z keeping the picture point (px, py) where it is (the centre when not given).
  function zoomTo(z, px, py) {
    const img = image();
    if (px === undefined && img) {
      px = img.clientWidth / 2;
      py = img.clientHeight / 2;
    }
    const before = view.z;
    view.z = z;
    clampView();
    view.tx = px - (px - view.tx) * (view.z / before);
    view.ty = py - (py - view.ty) * (view.z / before);
    apply();
    if (wantsCrop() || tools.crop) refresh();
  }

  function fit() {
    view.z = 1;
    view.tx = 0;
    view.ty = 0;
    apply();
  }

  function pan(dx, dy) {
    view.tx += dx;
    view.ty += dy;
    apply();
  }

  // A key's pan also asks for the part that comes into view, not only the next frame's.
  function panByKey(dx, dy) {
    pan(dx, dy);
    if (wantsCrop()) refresh();
  }

  // ---- marks: crosshair and region, drawn untransformed over the picture

  function drawMarks() {
    const dpr = window.devicePixelRatio || 1;
    const w = picture.clientWidth;
    const h = picture.clientHeight;
    if (marks.width !== Math.round(w * dpr) || marks.height !== Math.round(h * dpr)) {
      marks.width = Math.round(w * dpr);
      marks.height = Math.round(h * dpr);
    }
    const g = marks.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const l = layout();
    if (!l) return;
    if (tools.crosshair) {
      const c = screenPoint(l, l.size.w / 2, l.size.h / 2);
      const a = screenPoint(l, 0, 0);
      const b = screenPoint(l, l.size.w, l.size.h);
      g.strokeStyle = 'rgba(255, 255, 0, .85)';
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(a.x, Math.round(c.y) + 0.5);
      g.lineTo(b.x, Math.round(c.y) + 0.5);
      g.moveTo(Math.round(c.x) + 0.5, a.y);
      g.lineTo(Math.round(c.x) + 0.5, b.y);
      g.stroke();
    }
    const line = tools.lineDrag || tools.line;
    if (line) {
      const a = screenPoint(l, line.x0 + 0.5, line.y0 + 0.5);
      const b = screenPoint(l, line.x1 + 0.5, line.y1 + 0.5);
      g.strokeStyle = '#ff3df5';
      g.lineWidth = 1.5;
      g.beginPath();
      g.moveTo(a.x, a.y);
      g.lineTo(b.x, b.y);
      g.stroke();
    }
    const r = tools.drag || tools.region;
    if (r) {
      const a = screenPoint(l, r.x, r.y);
      const b = screenPoint(l, r.x + r.width, r.y + r.height);
      g.strokeStyle = '#4aa3ff';
      g.lineWidth = 2;
      g.setLineDash([6, 4]);
      g.strokeRect(a.x, a.y, b.x - a.x, b.y - a.y);
      g.setLineDash([]);
    }
  }

  // ---- pointer: pan, region drawing, pixel readout

  function rectFrom(a, b) {
    const x0 = Math.floor(Math.min(a.x, b.x));
    const y0 = Math.floor(Math.min(a.y, b.y));
    const x1 = Math.ceil(Math.max(a.x, b.x));
    const y1 = Math.ceil(Math.max(a.y, b.y));
    return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  }

  function showRegion() {
    const r = tools.region;
    byId('region-apply').disabled = !r;
    byId('region-text').textContent = r ? r.width + ' \u00d7 ' + r.height + ' at ' + r.x + ', ' + r.y : '';
    if (focusNow) focusNow();
  }

  picture.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    if (tools.profileMode) {
      const p = framePoint(e.clientX, e.clientY, true);
      if (!p) return;
      const x = Math.min(Math.floor(p.x), frameSize().w - 1);
      const y = Math.min(Math.floor(p.y), frameSize().h - 1);
      tools.lineDrag = { x0: x, y0: y, x1: x, y1: y };
    } else if (tools.regionMode || e.shiftKey) {
      const p = framePoint(e.clientX, e.clientY, true);
      if (!p) return;
      tools.drag = { x: Math.floor(p.x), y: Math.floor(p.y), width: 0, height: 0, from: p };
    } else if (view.z > 1) {
      tools.pan = { x: e.clientX, y: e.clientY };
      picture.classList.add('panning');
    } else {
      return;
    }
    picture.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  });

  picture.addEventListener('pointermove', (e) => {
    tools.pointer = { x: e.clientX, y: e.clientY };
    if (tools.lineDrag) {
      const p = framePoint(e.clientX, e.clientY, true);
      if (p) {
        tools.lineDrag.x1 = Math.min(Math.floor(p.x), frameSize().w - 1);
        tools.lineDrag.y1 = Math.min(Math.floor(p.y), frameSize().h - 1);
      }
      drawMarks();
    } else if (tools.drag) {
      const p = framePoint(e.clientX, e.clientY, true);
      if (p) Object.assign(tools.drag, rectFrom(tools.drag.from, p));
      drawMarks();
    } else if (tools.pan) {
      pan(e.clientX - tools.pan.x, e.clientY - tools.pan.y);
      tools.pan = { x: e.clientX, y: e.clientY };
    }
    readPixel();
  });

  function endPointer() {
    if (tools.lineDrag) {
      tools.line = tools.lineDrag;
      tools.lineDrag = null;
      byId('profile-panel').hidden = false;
      drawMarks();
      readProfile();
    }
    if (tools.drag) {
      const r = tools.drag;
      tools.drag = null;
      tools.region = r.width > 0 && r.height > 0 ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
      showRegion();
      drawMarks();
    }
    if (tools.pan && wantsCrop()) refresh();
    tools.pan = null;
    picture.classList.remove('panning');
  }
  picture.addEventListener('pointerup', endPointer);
  picture.addEventListener('pointercancel', endPointer);
  picture.addEventListener('pointerleave', () => {
    tools.pointer = null;
  });

  picture.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = picture.getBoundingClientRect();
    zoomTo(view.z * Math.exp(-e.deltaY * 0.0015), e.clientX - r.left - picture.clientLeft, e.clientY - r.top - picture.clientTop);
  }, { passive: false });

  // One readout request at a time; the newest pointer position wins.
  let reading = false;
  let readAgain = false;
  async function readPixel() {
    if (reading) {
      readAgain = true;
      return;
    }
    const p = tools.pointer && framePoint(tools.pointer.x, tools.pointer.y, false);
    if (!p) {
      byId('pixel-readout').textContent = '';
      return;
    }
    reading = true;
    try {
      const { ok, body } = await call('api/pixel?x=' + Math.floor(p.x) + '&y=' + Math.floor(p.y));
      if (ok) {
        const raw = body.names.map((n, i) => n + ' ' + body.raw[i]).join('  ');
        byId('pixel-readout').textContent = 'x ' + body.x + '  y ' + body.y + '   ' + body.format + ' (' + body.bitDepth
          + ' bits): ' + raw + '   shown R ' + body.rgb[0] + ' G ' + body.rgb[1] + ' B ' + body.rgb[2];
      }
    } catch (e) {
      // the next move asks again
    } finally {
      reading = false;
      if (readAgain) {
        readAgain = false;
        readPixel();
      }
    }
  }

  // ---- region, focus, full screen

  async function applyRegion(full) {
    const status = byId('region-status');
    const { ok, body } = await post('api/region', full ? { full: true } : tools.region);
    if (ok) {
      status.textContent = 'region ' + body.Width + ' \u00d7 ' + body.Height + ' at ' + body.RegionX + ', ' + body.RegionY;
      tools.region = null;
      showRegion();
      fit();
    } else {
      status.textContent = body ? body.error : 'refused';
    }
  }

  // ---- line profile: the raw samples along the line, in the camera's units

  const CHANNEL_COLOURS = { R: '#ff5a50', G: '#50dc50', B: '#5a8cff', Y: '#d8d8d8', U: '#e0b040', V: '#c070ff' };
  let profileBusy = false;

  async function readProfile() {
    const line = tools.line;
    if (!line || profileBusy) return;
    profileBusy = true;
    try {
      const { ok, body } = await call('api/profile?x0=' + line.x0 + '&y0=' + line.y0 + '&x1=' + line.x1 + '&y1=' + line.y1);
      if (ok && tools.line === line) drawProfile(body);
    } catch (e) {
      // the next round asks again
    } finally {
      profileBusy = false;
    }
  }

  function drawProfile(p) {
    window.kuSetup.profile = p;
    const canvas = byId('profile');
    const g = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    g.clearRect(0, 0, w, h);
    g.strokeStyle = '#333b44';
    g.strokeRect(0.5, 0.5, w - 1, h - 1);
    const n = p.raw.length;
    const y = (v) => h - 2 - (v / p.fullScale) * (h - 4);
    const x = (i) => (n === 1 ? w / 2 : 1 + i * (w - 3) / (n - 1));
    // One polyline per channel through the points that have it (a Bayer line alternates its sites).
    const channels = new Map();
    p.names.forEach((names, i) => names.forEach((name, c) => {
      if (!channels.has(name)) channels.set(name, []);
      channels.get(name).push([i, p.raw[i][c]]);
    }));
    let least = Infinity;
    let most = -Infinity;
    g.lineWidth = 1.25;
    for (const [name, points] of channels) {
      g.strokeStyle = CHANNEL_COLOURS[name] || '#d8d8d8';
      g.beginPath();
      points.forEach(([i, v], k) => {
        least = Math.min(least, v);
        most = Math.max(most, v);
        if (k === 0) g.moveTo(x(i), y(v));
        else g.lineTo(x(i), y(v));
      });
      g.stroke();
    }
    byId('profile-text').textContent = 'profile (' + p.x[0] + ', ' + p.y[0] + ') to (' + p.x[n - 1] + ', ' + p.y[n - 1]
      + '), ' + n + ' points, ' + p.format + ' (' + p.bitDepth + ' bits), full scale ' + p.fullScale
      + ': min ' + least + ', max ' + most + ' [' + [...channels.keys()].join(' ') + ']';
  }

  let focusNow = null;
  async function focusLoop() {
    for (;;) {
      readProfile();
      const r = tools.region;
      const query = r ? '?x=' + r.x + '&y=' + r.y + '&w=' + r.width + '&h=' + r.height : '';
      try {
        const { ok, body } = await call('api/focus' + query);
        if (ok) byId('focus-figure').textContent = body.focus.toFixed(1) + (r ? ' (region)' : ' (whole image)');
      } catch (e) {
        // the next round tries again
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 500);
        focusNow = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }

  // ---- recording: the server picks the folder; the page starts, stops and watches

  function showRecording(r) {
    const running = Boolean(r && r.recording);
    byId('record').disabled = running;
    byId('record-stop').disabled = !running;
    byId('record').classList.toggle('recording', running);
    const status = byId('record-status');
    if (running) status.textContent = 'recording ' + r.written + ' frames (' + r.dropped + ' dropped) into ' + r.folder;
    else if (r && r.last) status.textContent = 'recorded ' + r.last.written + ' frames into ' + r.last.folder;
  }

  async function record(start) {
    const { ok, body } = await post('api/record', { start });
    if (ok) showRecording(body);
    else byId('record-status').textContent = body ? body.error : 'refused';
  }

  async function recordingLoop() {
    for (;;) {
      try {
        const { ok, body } = await call('api/record');
        if (ok) showRecording(body);
      } catch (e) {
        // the next round tries again
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else picture.requestFullscreen?.().catch(() => {});
  }

  function toggleCrosshair() {
    tools.crosshair = !tools.crosshair;
    byId('crosshair').setAttribute('aria-pressed', String(tools.crosshair));
    drawMarks();
  }

  function toggleClipping() {
    tools.clipping = !tools.clipping;
    byId('clipping').setAttribute('aria-pressed', String(tools.clipping));
    refresh();
  }

  // The shown frame again as the view now wants it (at most once per frame shown while panning).
  function refresh() {
    if (typeof window.kuRefreshFrame === 'function') window.kuRefreshFrame();
  }

  function toggleProfileMode() {
    tools.profileMode = !tools.profileMode;
    byId('profile-tool').setAttribute('aria-pressed', String(tools.profileMode));
    picture.classList.toggle('drawing', tools.profileMode || tools.regionMode);
    if (tools.profileMode && tools.regionMode) toggleRegionMode();
  }

  function toggleRegionMode() {
    if (!tools.regionMode && tools.profileMode) toggleProfileMode();
    tools.regionMode = !tools.regionMode;
    byId('region-tool').setAttribute('aria-pressed', String(tools.regionMode));
    picture.classList.toggle('drawing', tools.regionMode || tools.profileMode);
  }

  byId('zoom-fit').addEventListener('click', fit);
  byId('zoom-one').addEventListener('click', () => zoomTo(oneToOne()));
  byId('zoom-in').addEventListener('click', () => zoomTo(view.z * 1.25));
  byId('zoom-out').addEventListener('click', () => zoomTo(view.z / 1.25));
  byId('crosshair').addEventListener('click', toggleCrosshair);
  byId('clipping').addEventListener('click', toggleClipping);
  byId('profile-tool').addEventListener('click', toggleProfileMode);
  byId('region-tool').addEventListener('click', toggleRegionMode);
  byId('region-apply').addEventListener('click', () => applyRegion(false));
  byId('region-full').addEventListener('click', () => applyRegion(true));
  byId('fullscreen').addEventListener('click', toggleFullscreen);
  byId('record').addEventListener('click', () => record(true));
  byId('record-stop').addEventListener('click', () => record(false));

  const keys = {
    '+': () => zoomTo(view.z * 1.25),
    '=': () => zoomTo(view.z * 1.25),
    '-': () => zoomTo(view.z / 1.25),
    '0': fit,
    '1': () => zoomTo(oneToOne()),
    ArrowLeft: () => panByKey(40, 0),
    ArrowRight: () => panByKey(-40, 0),
    ArrowUp: () => panByKey(0, 40),
    ArrowDown: () => panByKey(0, -40),
    c: toggleCrosshair,
    k: toggleClipping,
    p: toggleProfileMode,
    r: toggleRegionMode,
    Enter: () => tools.region && applyRegion(false),
    Escape: () => {
      tools.region = null;
      tools.drag = null;
      tools.line = null;
      tools.lineDrag = null;
      byId('profile-panel').hidden = true;
      showRegion();
      drawMarks();
    },
    f: toggleFullscreen,
  };
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if (e.ctrlKey || e.metaKey || e.altKey || (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA'))) return;
    const action = keys[e.key];
    if (!action) return;
    e.preventDefault();
    action();
  });

  // New frames, a new size or a resized window: the marks follow.
  new ResizeObserver(() => apply()).observe(picture);
  new MutationObserver(() => drawMarks()).observe(byId('overlay-size'), { childList: true, characterData: true, subtree: true });
  document.addEventListener('fullscreenchange', () => fit());

  // For the page's tests: the mapping from frame pixels to the page.
  window.kuSetup = {
    view,
    tools,
    clientPoint(x, y) {
      const l = layout();
      if (!l) return null;
      const p = screenPoint(l, x, y);
      const r = picture.getBoundingClientRect();
      return { x: r.left + picture.clientLeft + p.x, y: r.top + picture.clientTop + p.y };
    },
    oneToOne,
    screenPerCamera,
    wantsCrop,
    profile: null,
  };

  showRegion();
  apply();
  focusLoop();
  recordingLoop();
})();
