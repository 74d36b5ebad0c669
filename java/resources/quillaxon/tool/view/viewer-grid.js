'use strict';
// The grid view: the viewed camera and up to three other reachable cameras
// side by side, each with its live image, the frames per second it shows and
// its state; one click sets a camera up (it becomes the viewed camera). The
// server streams a camera of the grid only while a tile asks for its pictures.
// Runs beside viewer.js and uses its call, post, element and sleep.

(() => {
  const MOST = 4;
  const root = document.getElementById('grid');
  const toggle = document.getElementById('grid-toggle');
  let generation = 0; // each opening of the grid; the loops of an earlier one end
  const tiles = new Map(); // camera id -> { element, img, rate, state, times, url }

  function tileOf(camera, viewed) {
    const box = element('div', 'tile' + (viewed ? ' current' : ''));
    box.setAttribute('data-tile', camera.id);
    const frame = element('div', 'frame');
    const img = element('img');
    img.alt = 'live image of ' + camera.serial;
    frame.append(img);
    const head = element('div', 'head');
    const serial = element('span', 'serial', camera.serial);
    const rate = element('span', 'rate', '- fps');
    const state = element('span', 'state', 'waiting for a frame');
    const setUp = element('button', null, viewed ? 'Set up (viewed)' : 'Set up');
    setUp.type = 'button';
    setUp.title = 'set this camera up: the page shows it with its controls and tools';
    setUp.addEventListener('click', () => setUpCamera(camera.id));
    head.append(serial, rate, state, setUp);
    box.append(frame, head);
    return { element: box, img, rate, state, times: [], url: null, problem: null, shown: 0 };
  }

  async function tileLoop(id, mine) {
    let after = 0;
    while (mine === generation) {
      const t = tiles.get(id);
      try {
        const response = await fetch('grid/frame.jpg?camera=' + encodeURIComponent(id) + '&after=' + after,
          { credentials: 'same-origin', cache: 'no-store' });
        if (mine !== generation) return;
        if (response.status === 200) {
          after = Number(response.headers.get('X-Frame-Sequence'));
          const url = URL.createObjectURL(await response.blob());
          const decoded = new Image();
          decoded.src = url;
          await decoded.decode().catch(() => {});
          decoded.alt = t.img.alt;
          t.img.replaceWith(decoded);
          t.img = decoded;
          if (t.url) URL.revokeObjectURL(t.url);
          t.url = url;
          t.times.push(performance.now());
          t.shown++;
        } else if (response.status !== 204) {
          const body = response.headers.get('Content-Type')?.startsWith('application/json') ? await response.json() : null;
          t.problem = body ? body.error : 'no picture (' + response.status + ')';
          showState(t);
          await sleep(1000);
        }
      } catch (e) {
        await sleep(1000);
      }
    }
  }

  function showState(t) {
    const now = performance.now();
    while (t.times.length && t.times[0] < now - 2000) t.times.shift();
    const fps = t.times.length < 2 ? 0 : (t.times.length - 1) * 1000 / Math.max(now - t.times[0], 1);
    t.rate.textContent = fps.toFixed(1) + ' fps';
    t.state.textContent = t.problem ? t.problem : (t.times.length ? 'streaming' : 'waiting for a frame');
    t.element.classList.toggle('gone', Boolean(t.problem) && /gone/.test(t.problem));
    t.element.classList.toggle('failed', Boolean(t.problem) && !/gone/.test(t.problem));
  }

  async function stateLoop(mine) {
    while (mine === generation) {
      try {
        const { ok, body } = await call('api/grid');
        if (ok && mine === generation) {
          for (const s of body.tiles) {
            const t = tiles.get(s.id);
            if (t) t.problem = s.problem || null;
          }
        }
      } catch (e) {
        // the next round asks again
      }
      for (const t of tiles.values()) showState(t);
      await sleep(500);
    }
  }

  async function open() {
    const mine = ++generation;
    const { ok, body } = await call('api/cameras');
    if (!ok || mine !== generation) return;
    const reachable = body.cameras.filter((c) => c.reachable);
    const viewed = reachable.filter((c) => c.id === body.current);
    const shown = viewed.concat(reachable.filter((c) => c.id !== body.current)).slice(0, MOST);
    root.replaceChildren();
    tiles.clear();
    for (const c of shown) {
      const t = tileOf(c, c.id === body.current);
      tiles.set(c.id, t);
      root.append(t.element);
    }
    if (!shown.length) root.append(element('p', 'note', 'no reachable camera'));
    for (const c of shown) tileLoop(c.id, mine);
    stateLoop(mine);
  }

  function close() {
    generation++;
    for (const t of tiles.values()) if (t.url) URL.revokeObjectURL(t.url);
    tiles.clear();
    root.replaceChildren();
  }

  function setMode(on) {
    window.kuGridMode = on;
    document.body.classList.toggle('grid-mode', on);
    root.hidden = !on;
    toggle.setAttribute('aria-pressed', String(on));
    if (on) open();
    else close();
  }

  async function setUpCamera(id) {
    generation++; // the tiles stop asking, so the server can hand the camera to the set-up view
    const { ok, body } = await post('api/camera', { camera: id });
    if (!ok) {
      const banner = document.getElementById('banner');
      banner.hidden = false;
      banner.textContent = body ? body.error : 'the camera could not be opened';
      open();
      return;
    }
    setMode(false);
  }

  toggle.addEventListener('click', () => setMode(!window.kuGridMode));
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if (e.key !== 'g' || e.ctrlKey || e.metaKey || e.altKey
      || (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA'))) return;
    e.preventDefault();
    setMode(!window.kuGridMode);
  });

  window.kuGrid = { tiles, setMode };
})();
