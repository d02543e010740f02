// The live view: one WebSocket to dulo_web, one panel per device and kind.
// Everything a device sends is shown through textContent, never as markup.
'use strict';

const HISTORY_SECONDS = 5;   // tracker paths
const TRACE_SECONDS = 10;    // analog strip charts
const SEVERITIES = ['message', 'warning', 'error'];

let socket = null;
let subscribed = new Set();
const devices = new Map();   // name -> {panels: {kind: panel}, rate}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function fmt(v) {
  return v === null || v === undefined ? '-' : Number(v).toFixed(3);
}

function device(name) {
  let d = devices.get(name);
  if (!d) {
    d = {name: name, panels: {}, rate: 0};
    devices.set(name, d);
  }
  return d;
}

function panel(d, kind, build) {
  if (d.panels[kind]) return d.panels[kind];
  const s = el('section', 'panel');
  s.id = 'panel-' + kind + '-' + d.name;
  s.dataset.device = d.name;
  s.dataset.kind = kind;
  const h = el('h2', null, d.name);
  h.appendChild(el('span', 'kind', kind));
  s.appendChild(h);
  const p = {root: s};
  build(p, s);
  document.getElementById('panels').appendChild(s);
  d.panels[kind] = p;
  return p;
}

// --- tracker: numbers per sensor, top (x, y) and side (x, z) paths ---
function trackerPanel(d) {
  return panel(d, 'tracker', (p, s) => {
    p.rate = el('div', 'rate-line', 'rate: -');
    s.appendChild(p.rate);
    p.table = el('table');
    const head = el('tr');
    for (const c of ['sensor', 'x', 'y', 'z', 'qx', 'qy', 'qz', 'qw']) head.appendChild(el('th', null, c));
    p.table.appendChild(head);
    s.appendChild(p.table);
    p.rows = new Map();
    p.paths = new Map();  // sensor -> [{t, p}]
    const views = el('div', 'views');
    p.top = el('canvas');
    p.side = el('canvas');
    for (const [c, label] of [[p.top, 'top view (x, y)'], [p.side, 'side view (x, z)']]) {
      c.width = 200;
      c.height = 200;
      const f = el('figure');
      f.appendChild(c);
      f.appendChild(el('figcaption', null, label));
      views.appendChild(f);
    }
    s.appendChild(views);
  });
}

function showTracker(d, sensors, now) {
  const p = trackerPanel(d);
  for (const s of sensors) {
    let row = p.rows.get(s.s);
    if (!row) {
      row = el('tr');
      row.dataset.sensor = s.s;
      row.cells_ = [];
      for (let i = 0; i < 8; i++) {
        const td = el('td');
        row.appendChild(td);
        row.cells_.push(td);
      }
      row.cells_[0].textContent = s.s;
      p.table.appendChild(row);
      p.rows.set(s.s, row);
    }
    const v = s.p.concat(s.q);
    for (let i = 0; i < 7; i++) row.cells_[i + 1].textContent = fmt(v[i]);
    let path = p.paths.get(s.s);
    if (!path) p.paths.set(s.s, path = []);
    path.push({t: now, p: s.p});
    // Drawing drops old points too, but a hidden page does not draw.
    while (path.length && path[0].t < now - HISTORY_SECONDS) path.shift();
  }
}

const COLOURS = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#4e342e', '#ad1457'];

function drawPaths(p, canvas, a, b, now) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  let lo = [Infinity, Infinity], hi = [-Infinity, -Infinity];
  for (const path of p.paths.values()) {
    while (path.length && path[0].t < now - HISTORY_SECONDS) path.shift();
    for (const e of path) {
      const x = e.p[a], y = e.p[b];
      if (x === null || y === null) continue;
      lo = [Math.min(lo[0], x), Math.min(lo[1], y)];
      hi = [Math.max(hi[0], x), Math.max(hi[1], y)];
    }
  }
  if (!isFinite(lo[0])) return;
  // One scale for both axes, so that shapes keep their proportions.
  const span = Math.max(hi[0] - lo[0], hi[1] - lo[1], 0.2) * 1.2;
  const cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
  const sx = v => canvas.width / 2 + (v - cx) / span * canvas.width;
  const sy = v => canvas.height / 2 - (v - cy) / span * canvas.height;
  g.strokeStyle = '#ddd';
  g.beginPath();
  g.moveTo(sx(0), 0); g.lineTo(sx(0), canvas.height);
  g.moveTo(0, sy(0)); g.lineTo(canvas.width, sy(0));
  g.stroke();
  for (const [sensor, path] of p.paths) {
    const colour = COLOURS[sensor % COLOURS.length];
    g.strokeStyle = colour;
    g.beginPath();
    path.forEach((e, i) => (i ? g.lineTo : g.moveTo).call(g, sx(e.p[a]), sy(e.p[b])));
    g.stroke();
    if (path.length) {
      const e = path[path.length - 1];
      g.fillStyle = colour;
      g.beginPath();
      g.arc(sx(e.p[a]), sy(e.p[b]), 4, 0, 2 * Math.PI);
      g.fill();
    }
  }
}

// --- analog: a strip chart per channel ---
function showAnalog(d, a, now) {
  const p = panel(d, 'analog', (p) => { p.channels = []; });
  while (p.channels.length < a.v.length) {
    const i = p.channels.length;
    const row = el('div', 'channel');
    row.dataset.channel = i;
    row.appendChild(el('span', null, 'ch ' + i));
    const c = el('canvas');
    c.width = 260;
    c.height = 40;
    row.appendChild(c);
    const value = el('span', 'value');
    row.appendChild(value);
    p.root.appendChild(row);
    p.channels.push({canvas: c, value: value, trace: []});
  }
  a.v.forEach((v, i) => {
    const ch = p.channels[i];
    ch.value.textContent = fmt(v);
    ch.trace.push({t: now, v: v});
    while (ch.trace.length && ch.trace[0].t < now - TRACE_SECONDS) ch.trace.shift();
  });
  p.root.dataset.samples = (Number(p.root.dataset.samples || 0) + 1);
}

function drawTrace(ch, now) {
  const c = ch.canvas, g = c.getContext('2d');
  while (ch.trace.length && ch.trace[0].t < now - TRACE_SECONDS) ch.trace.shift();
  g.clearRect(0, 0, c.width, c.height);
  let lo = Infinity, hi = -Infinity;
  for (const e of ch.trace) {
    if (e.v === null) continue;
    lo = Math.min(lo, e.v);
    hi = Math.max(hi, e.v);
  }
  if (!isFinite(lo)) return;
  if (hi - lo < 1e-9) { lo -= 0.5; hi += 0.5; }
  const x = t => c.width - (now - t) / TRACE_SECONDS * c.width;
  const y = v => c.height - 3 - (v - lo) / (hi - lo) * (c.height - 6);
  g.strokeStyle = '#1565c0';
  g.beginPath();
  let first = true;
  for (const e of ch.trace) {
    if (e.v === null) { first = true; continue; }
    if (first) g.moveTo(x(e.t), y(e.v)); else g.lineTo(x(e.t), y(e.v));
    first = false;
  }
  g.stroke();
}

// --- buttons: lights and press counts ---
function showButtons(d, b) {
  const p = panel(d, 'button', (p, s) => {
    p.box = el('div', 'lights');
    s.appendChild(p.box);
    p.lights = [];
  });
  const n = Math.max(b.lit.length, b.presses.length);
  while (p.lights.length < n) {
    const i = p.lights.length;
    const l = el('div', 'light');
    l.dataset.button = i;
    l.appendChild(el('div', 'bulb'));
    l.appendChild(el('div', null, String(i)));
    const count = el('div', 'count', '0');
    l.appendChild(count);
    p.box.appendChild(l);
    p.lights.push({root: l, count: count});
  }
  p.lights.forEach((l, i) => {
    l.root.classList.toggle('lit', !!b.lit[i]);
    l.count.textContent = String(b.presses[i] || 0);
  });
}

// --- dials: accumulated turns ---
function showDials(d, dial) {
  const p = panel(d, 'dial', (p) => { p.rows = []; });
  while (p.rows.length < dial.turns.length) {
    const r = el('div', 'dial');
    r.dataset.dial = p.rows.length;
    p.root.appendChild(r);
    p.rows.push(r);
  }
  dial.turns.forEach((t, i) => { p.rows[i].textContent = 'dial ' + i + ': ' + fmt(t) + ' turns'; });
}

// --- text: the last messages ---
function showText(d, text, snapshot) {
  const p = panel(d, 'text', (p, s) => {
    p.list = el('ol', 'messages');
    s.appendChild(p.list);
  });
  if (snapshot) p.list.textContent = '';
  for (const m of text.messages) {
    const li = el('li', 'sev' + m.sev, SEVERITIES[m.sev] + ': ' + m.text);
    p.list.appendChild(li);
  }
  while (p.list.children.length > 16) p.list.removeChild(p.list.firstChild);
}

// --- header ---
function showState(s) {
  const links = document.getElementById('links');
  links.textContent = '';
  for (const l of s.links) {
    const li = el('li', null, l.name + ' ');
    li.appendChild(el('span', 'state ' + (l.up ? 'up' : 'down'), l.up ? 'connected' : 'reconnecting'));
    li.dataset.link = l.name;
    li.dataset.up = l.up;
    links.appendChild(li);
  }
  const list = document.getElementById('devices');
  list.textContent = '';
  for (const dv of s.devices) {
    const d = device(dv.name);
    d.rate = dv.rate;
    const li = el('li', null, dv.name + ' ');
    li.appendChild(el('span', 'rate', (dv.rate === null ? 0 : dv.rate).toFixed(0) + '/s'));
    list.appendChild(li);
    if (d.panels.tracker) d.panels.tracker.rate.textContent = 'rate: ' + (dv.rate || 0).toFixed(1) + ' reports/s';
    if (!subscribed.has(dv.name) && socket && socket.readyState === WebSocket.OPEN) {
      subscribed.add(dv.name);
      socket.send('subscribe ' + dv.name);
    }
  }
}

function onMessage(event) {
  const m = JSON.parse(event.data);
  const now = performance.now() / 1000;
  if (m.t === 'state') {
    showState(m);
    return;
  }
  if (m.t !== 'dev') return;
  const d = device(m.name);
  if (m.tracker) showTracker(d, m.tracker, now);
  if (m.analog) showAnalog(d, m.analog, now);
  if (m.button) showButtons(d, m.button);
  if (m.dial) showDials(d, m.dial);
  if (m.text) showText(d, m.text, m.snapshot);
}

function draw() {
  const now = performance.now() / 1000;
  for (const d of devices.values()) {
    const t = d.panels.tracker;
    if (t) {
      drawPaths(t, t.top, 0, 1, now);
      drawPaths(t, t.side, 0, 2, now);
    }
    const a = d.panels.analog;
    if (a) a.channels.forEach(ch => drawTrace(ch, now));
  }
  requestAnimationFrame(draw);
}

function connect() {
  const pageLink = document.getElementById('page-link');
  socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  subscribed = new Set();
  socket.onopen = () => {
    pageLink.textContent = 'page connected';
    pageLink.className = 'state up';
  };
  socket.onmessage = onMessage;
  socket.onclose = () => {
    pageLink.textContent = 'dulo_web not reachable; retrying';
    pageLink.className = 'state down';
    setTimeout(connect, 1000);
  };
}

connect();
requestAnimationFrame(draw);
