'use strict';
// The controls beside the image: exposure, gain, their automatic modes, frame
// rate, pixel format and trigger source, as sliders with their numbers, ranges
// and units. Moving a slider writes as it goes, coalesced: one write at a time,
// the newest value wins, and the next write waits for a new frame (or a second
// without one), so the page never asks more often than frames come. A refusal
// shows under its control. Runs beside viewer.js and uses its post and element.

(() => {
  const root = document.getElementById('controls');
  const LABELS = { ExposureValue: 'Exposure', Gain: 'Gain', FrameRate: 'Frame rate', PixelFormat: 'Format',
    TriggerSource: 'Trigger' };
  const AUTO = { ExposureValue: 'ExposureAuto', Gain: 'GainAuto' };
  const SLIDER_STEPS = 1000;

  const entries = new Map(); // attribute name -> { attribute, slider, number, select, error }
  const pending = new Map(); // attribute name -> value to write next
  let sending = false;
  let sent = 0;
  let shownKey = '';

  // A range that spans two decades or more moves on a logarithmic slider.
  function scale(a) {
    const min = Number(a.min);
    const max = Number(a.max);
    const log = a.type === 'Float32' && min > 0 && max / min >= 100;
    return {
      toSlider: (v) => SLIDER_STEPS * (log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min || 1)),
      fromSlider: (s) => {
        const t = Math.max(0, Math.min(1, s / SLIDER_STEPS));
        let v = log ? min * Math.pow(max / min, t) : min + t * (max - min);
        if (a.type === 'Uint32') {
          const step = a.step || 1;
          v = min + Math.round((v - min) / step) * step;
        } else {
          v = Number(v.toPrecision(v < 100 ? 3 : 4));
        }
        return Math.max(min, Math.min(max, v));
      },
    };
  }

  function numeric(a, row) {
    const s = scale(a);
    const slider = element('input');
    slider.type = 'range';
    slider.min = '0';
    slider.max = String(SLIDER_STEPS);
    slider.step = '1';
    slider.setAttribute('aria-label', a.name);
    slider.setAttribute('data-control', a.name);
    const number = element('input');
    number.type = 'number';
    number.min = a.min;
    number.max = a.max;
    number.step = a.type === 'Float32' ? 'any' : String(a.step || 1);
    number.setAttribute('aria-label', a.name + (a.unit ? ' in ' + a.unit : ''));
    number.setAttribute('data-control-number', a.name);
    slider.addEventListener('input', () => {
      const v = s.fromSlider(Number(slider.value));
      number.value = String(v);
      queue(a.name, String(v));
    });
    number.addEventListener('change', () => {
      if (number.value === '') return;
      const v = Number(number.value);
      if (Number.isFinite(v)) slider.value = String(s.toSlider(v));
      queue(a.name, number.value);
    });
    row.append(slider, number, element('span', 'unit', a.unit || ''));
    row.append(element('div', 'range', a.min + ' \u2026 ' + a.max + (a.unit ? ' ' + a.unit : '')
      + (a.step ? ', in steps of ' + a.step : '') + (a.type === 'Float32' && Number(a.min) > 0
      && Number(a.max) / Number(a.min) >= 100 ? ' (logarithmic)' : '')));
    return { slider, number, scale: s };
  }

  function choice(a, name) {
    const select = element('select');
    select.setAttribute('aria-label', name);
    select.setAttribute('data-control', name);
    for (const n of a.names || []) {
      const o = element('option', null, n);
      o.value = n;
      select.append(o);
    }
    select.addEventListener('change', () => queue(name, select.value));
    return select;
  }

  function build(list) {
    const byName = new Map(list.map((a) => [a.name, a]));
    const shown = list.filter((a) => a.writable && (a.name in LABELS));
    const key = shown.map((a) => a.name + ':' + a.min + ':' + a.max + ':' + (a.names || []).join('|')).join('\n');
    if (key === shownKey) return;
    shownKey = key;
    root.replaceChildren();
    entries.clear();
    for (const name of Object.keys(LABELS)) {
      const a = byName.get(name);
      if (!a || !a.writable) continue;
      const row = element('div', 'control');
      row.append(element('span', 'label', LABELS[name]));
      const entry = { attribute: a };
      if (a.names) {
        entry.select = choice(a, name);
        row.append(entry.select);
      } else if (a.min !== undefined) {
        Object.assign(entry, numeric(a, row));
      } else {
        continue;
      }
      const autoName = AUTO[name];
      const auto = autoName && byName.get(autoName);
      if (auto && auto.writable && auto.names) {
        const holder = element('label', 'auto', 'auto');
        const select = choice(auto, autoName);
        holder.append(select);
        row.append(holder);
        const autoError = element('div', 'error');
        autoError.setAttribute('data-control-error', autoName);
        entries.set(autoName, { attribute: auto, select, error: autoError });
        row.append(autoError);
      }
      entry.error = element('div', 'error');
      entry.error.setAttribute('data-control-error', name);
      row.append(entry.error);
      entries.set(name, entry);
      root.append(row);
      show(name, a.value);
    }
    for (const name of Object.values(AUTO)) if (entries.has(name)) show(name, byName.get(name).value);
  }

  // The camera's value, unless the user is at the control or a write of it is on its way.
  function show(name, value) {
    const e = entries.get(name);
    if (!e || value === undefined || value === null || pending.has(name)) return;
    const active = document.activeElement;
    if (e.select) {
      if (active !== e.select) e.select.value = value;
      return;
    }
    if (active !== e.number) e.number.value = value;
    if (active !== e.slider && !e.dragging) e.slider.value = String(e.scale.toSlider(Number(value)));
  }

  function values(map) {
    for (const [name, value] of Object.entries(map)) show(name, value);
  }

  function queue(name, value) {
    pending.set(name, value);
    send();
  }

  // Resolves on the next frame shown, or after ms without one.
  function nextFrame(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      function done() {
        clearTimeout(timer);
        const i = frameListeners.indexOf(done);
        if (i >= 0) frameListeners.splice(i, 1);
        resolve();
      }
      frameListeners.push(done);
    });
  }

  let framesAtLastWrite = -1;

  async function send() {
    if (sending) return;
    sending = true;
    try {
      while (pending.size) {
        // A write per frame shown at most: the next waits for a frame after the one before.
        if (framesShown === framesAtLastWrite) await nextFrame(1000);
        framesAtLastWrite = framesShown;
        const [name, value] = pending.entries().next().value;
        pending.delete(name);
        sent++;
        let result;
        try {
          result = await post('api/attribute', { name, value });
        } catch (e) {
          result = { ok: false, body: { error: 'the viewer did not answer' } };
        }
        const e = entries.get(name);
        if (e) {
          e.error.textContent = result.ok ? '' : (result.body ? result.body.error : 'refused');
          if (result.ok && result.body && result.body.value !== undefined) show(name, result.body.value);
        }
      }
    } finally {
      sending = false;
    }
  }

  for (const type of ['pointerdown', 'pointerup', 'pointercancel']) {
    root.addEventListener(type, (event) => {
      const e = entries.get(event.target.getAttribute && event.target.getAttribute('data-control'));
      if (e) e.dragging = type === 'pointerdown';
    });
  }

  window.kuControls = {
    build,
    values,
    get sent() { return sent; },
    get idle() { return !sending && pending.size === 0; },
  };
})();
