// Animated backgrounds of the server cards: one WebGL fragment program per look, tinted with
// the server's colour, drawn into every canvas with the class "server-shader". Where WebGL is
// missing the canvases stay transparent over the cards' static covers.
//
// A WebGL context costs the web process about 13 MiB of its own, so there is only one: it
// draws each canvas's frame in turn, and the canvas (a plain 2D one) takes a copy of it.
//
// The window paints without GPU compositing, so every frame a canvas changes is painted again
// in software. Each canvas therefore shows a still frame of its own look, and only the one the
// player is pointing at lives: it animates while the pointer is over the element it decorates
// (its card) and has moved there within the last HOVER_REST_MS, and it stops as soon as
// something covers it, it scrolls out of view, the window is hidden or the page is idle.
(function() {
'use strict';

const DEFAULT_TINT = '#22d3a6';
const MAX_DPR = 1.25;
const BACKING_SCALE = 0.85;
const FPS = 30;
const FPS_HOVER = 45;
const MAX_STEP = 0.05;
const UNKNOWN_STEP = 0.016;
const VISIBLE_AT = 0.05;
// A pointer that rests this long on a card no longer keeps its sky moving.
const HOVER_REST_MS = 15000;
const ID_LOOKS = {
  'Ванилла': 'tessark',
  'RPG': 'rpg',
  'Techno-Magic': 'techno',
  '__custom__': 'custom',
  '__play_with_friend__': 'friend',
};

const VERTEX = 'attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }';
const COMMON = [
  'precision mediump float;',
  'uniform vec2 uRes; uniform float uTime; uniform vec3 uTint;',
  'float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }',
  'float noise(vec2 p) { vec2 i = floor(p); vec2 f = fract(p); f = f * f * (3.0 - 2.0 * f);',
  '  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x),',
  '             mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y); }',
  'float fbm(vec2 p) { float v = 0.0; float a = 0.5;',
  '  for (int i = 0; i < 4; i++) { v += a * noise(p); p *= 2.0; a *= 0.5; } return v; }',
  'vec2 uv() { return gl_FragCoord.xy / uRes; }',
].join('\n');
const LOOKS = {
  tessark: `void main() { vec2 q = uv();
      vec3 sky = mix(vec3(0.95, 0.55, 0.2), vec3(0.08, 0.12, 0.28), smoothstep(0.2, 0.9, q.y));
      vec2 sun = vec2(0.68, 0.42 + 0.03 * sin(uTime * 0.5));
      sky += vec3(1.0, 0.8, 0.4) * smoothstep(0.12, 0.0, distance(q, sun));
      float h = 0.25 + 0.05 * floor(noise(vec2(floor(q.x * 16.0), 1.0)) * 3.0) / 3.0;
      vec3 col = q.y < h ? (q.y > h - 0.03 ? vec3(0.3, 0.6, 0.2) : vec3(0.42, 0.28, 0.16)) : sky;
      col *= 1.0 - 0.5 * length(q - 0.5);
      gl_FragColor = vec4(mix(col, uTint, 0.15), 1.0); }`,
  rpg:
      `void main() { vec2 q = uv(); vec3 col = mix(vec3(0.05, 0.03, 0.12), vec3(0.16, 0.08, 0.3), q.y);
      for (int i = 0; i < 3; i++) { float fi = float(i);
        float y = 0.55 + 0.12 * fi + 0.05 * sin(q.x * 4.0 + uTime * (0.3 + 0.1 * fi) + fi);
        col += mix(vec3(0.55, 0.36, 0.96), vec3(0.13, 0.83, 0.93), fi / 2.0) * 0.35 * smoothstep(0.06, 0.0, abs(q.y - y)); }
      float s = hash(floor(gl_FragCoord.xy / 3.0)); col += step(0.997, s) * (0.5 + 0.5 * sin(uTime * 3.0 + s * 50.0));
      col += uTint * 0.25 * step(0.9985, hash(floor(gl_FragCoord.xy / 6.0) + floor(uTime)));
      gl_FragColor = vec4(col, 1.0); }`,
  techno: `void main() { vec2 q = uv(); vec2 p = gl_FragCoord.xy / 24.0;
      vec2 r = vec2(1.0, 1.732); vec2 h = r * 0.5;
      vec2 a = mod(p, r) - h; vec2 b = mod(p - h, r) - h; vec2 g = dot(a, a) < dot(b, b) ? a : b;
      float edge = smoothstep(0.42, 0.5, max(abs(g.x) * 0.866 + abs(g.y) * 0.5, abs(g.y)));
      vec3 col = vec3(0.08, 0.07, 0.04) + edge * vec3(0.79, 0.63, 0.33) * 0.5;
      col += vec3(0.13, 0.83, 0.93) * edge * 0.6 * pow(0.5 + 0.5 * sin(length(p) * 0.8 - uTime * 2.0), 8.0);
      col += vec3(0.4, 0.9, 1.0) * 0.2 * smoothstep(0.12, 0.0, abs(q.x - 0.5 - 0.2 * sin(uTime * 0.4)));
      gl_FragColor = vec4(mix(col, uTint, 0.1), 1.0); }`,
  fabric: `void main() { vec2 p = gl_FragCoord.xy / 10.0;
      float w = step(0.5, fract(p.x)) == step(0.5, fract(p.y)) ? 0.6 : 0.4;
      vec3 col = vec3(0.05, 0.3, 0.3) * w + vec3(0.1, 0.5, 0.45) * fbm(p * 0.2 + uTime * 0.1) * 0.5;
      gl_FragColor = vec4(mix(col, uTint, 0.2), 1.0); }`,
  forge: `void main() { vec2 q = uv(); vec3 col = vec3(0.07, 0.05, 0.05);
      col += vec3(0.4, 0.12, 0.02) * fbm(vec2(q.x * 4.0, q.y * 3.0 - uTime * 0.6)) * (1.0 - q.y);
      for (int i = 0; i < 5; i++) { float fi = float(i);
        vec2 e = vec2(fract(hash(vec2(fi, 1.0)) + 0.05 * sin(uTime + fi)), fract(uTime * (0.05 + 0.02 * fi) + hash(vec2(fi, 2.0))));
        col += vec3(1.0, 0.55, 0.15) * smoothstep(0.02, 0.0, distance(q, e)); }
      gl_FragColor = vec4(mix(col, uTint, 0.1), 1.0); }`,
  vanilla:
      `void main() { vec2 q = uv(); vec3 col = mix(vec3(0.55, 0.75, 0.95), vec3(0.25, 0.5, 0.9), q.y);
      float c = fbm(vec2(q.x * 3.0 + uTime * 0.05, q.y * 5.0));
      col = mix(col, vec3(1.0), smoothstep(0.55, 0.75, c) * smoothstep(0.3, 0.7, q.y));
      gl_FragColor = vec4(mix(col, uTint, 0.1), 1.0); }`,
  friend: `void main() { vec2 q = uv(); vec3 col = vec3(0.06, 0.08, 0.12); vec2 prev = vec2(0.0);
      for (int i = 0; i < 4; i++) { float fi = float(i);
        vec2 n = vec2(0.2 + 0.2 * fi, 0.5 + 0.25 * sin(uTime * 0.4 + fi * 1.7));
        col += uTint * smoothstep(0.03, 0.0, distance(q, n));
        if (i > 0) { vec2 d = n - prev; float t = clamp(dot(q - prev, d) / dot(d, d), 0.0, 1.0);
          col += uTint * 0.15 * smoothstep(0.004, 0.0, distance(q, prev + d * t)); }
        prev = n; }
      gl_FragColor = vec4(col, 1.0); }`,
  custom: `void main() { vec2 q = uv();
      vec3 col = vec3(0.3, 0.15, 0.55) * fbm(q * 3.0 + uTime * 0.05) + vec3(0.1, 0.25, 0.6) * fbm(q * 5.0 - uTime * 0.08);
      gl_FragColor = vec4(mix(col, uTint, 0.15), 1.0); }`,
  default: `void main() { vec2 q = uv(); vec3 col = vec3(0.05, 0.06, 0.08);
      float y = 0.5 + 0.15 * sin(q.x * 5.0 + uTime * 0.6) + 0.1 * fbm(vec2(q.x * 3.0, uTime * 0.1));
      col += uTint * 0.5 * smoothstep(0.1, 0.0, abs(q.y - y));
      gl_FragColor = vec4(col, 1.0); }`,
};

const states = new Map();
// The shared drawing context: undefined until first asked for, null where WebGL is missing.
let shared;
let globalPaused = false;
let frameRequested = false;
let lastFrame = 0;

const now = () => performance.now();

function tintOf(hex) {
  const text = String(hex || '').replace(/^#/, '');
  if (!/^[0-9a-fA-F]{6}/.test(text)) return [0.13, 0.83, 0.65];
  return [0, 2, 4].map((i) => parseInt(text.slice(i, i + 2), 16) / 255);
}

function resolveKey(serverId, version) {
  const id = String(serverId || '').trim();
  if (Object.prototype.hasOwnProperty.call(ID_LOOKS, id)) return ID_LOOKS[id];
  const v = String(version || '').trim().toLowerCase();
  if (v.startsWith('fabric')) return 'fabric';
  if (v.startsWith('forge')) return 'forge';
  if (/^[0-9]/.test(v)) return 'vanilla';
  return 'default';
}

function resolveTint(serverId, list, fallback) {
  const id = String(serverId || '').trim();
  const entry =
      (Array.isArray(list) ? list : []).find((s) => s && String(s.id || '').trim() === id);
  return (entry && entry.color) || fallback || DEFAULT_TINT;
}

function compile(gl, look) {
  const make = (type, source) => {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    return shader;
  };
  const program = gl.createProgram();
  gl.attachShader(program, make(gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(
      program, make(gl.FRAGMENT_SHADER, COMMON + '\n' + (LOOKS[look] || LOOKS.default)));
  gl.bindAttribLocation(program, 0, 'p');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  return {
    program,
    res: gl.getUniformLocation(program, 'uRes'),
    time: gl.getUniformLocation(program, 'uTime'),
    tint: gl.getUniformLocation(program, 'uTint'),
  };
}

function sharedContext() {
  if (shared !== undefined) return shared;
  shared = null;
  if (typeof window.WebGLRenderingContext === 'undefined') return null;
  const canvas = document.createElement('canvas');
  let gl = null;
  try {
    gl = canvas.getContext('webgl', {
      alpha: true,
      antialias: false,
      depth: false,
      stencil: false,
      preserveDrawingBuffer: false,
      powerPreference: 'low-power',
    });
  } catch (err) {
    gl = null;
  }
  if (!gl) return null;
  const quad = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  // One row of a frame, for turning GL's bottom-up rows the right way round.
  shared = {canvas, gl, quad, programs: {}, row: new Uint8Array(0)};
  return shared;
}

// A look whose program does not link is remembered as null: its canvases stay blank.
function programFor(look) {
  const cache = shared.programs;
  if (!(look in cache)) cache[look] = compile(shared.gl, look);
  return cache[look];
}

// A new backing size clears the canvas: it needs a frame again.
function resize(state) {
  const canvas = state.canvas;
  const ratio = Math.min(window.devicePixelRatio || 1, MAX_DPR) * BACKING_SCALE;
  const w = Math.floor(canvas.clientWidth * ratio);
  const h = Math.floor(canvas.clientHeight * ratio);
  if (w < 2 || h < 2) return;
  if (canvas.width === w && canvas.height === h) return;
  canvas.width = w;
  canvas.height = h;
  state.drawn = false;
  kick();
}

// The copy of a frame goes through buffers kept with the canvas (grown only with its backing
// size), so that a living canvas allocates nothing frame after frame.
function framePixels(state, w, h) {
  if (!state.image || state.image.width !== w || state.image.height !== h) {
    state.image = state.ctx.createImageData(w, h);
  }
  if (shared.row.length < w * 4) shared.row = new Uint8Array(w * 4);
  return state.image;
}

function draw(state, step) {
  state.time += step;
  state.drawn = true;
  const prog = programFor(state.look);
  if (!prog) return;
  const gl = shared.gl;
  const source = shared.canvas;
  const w = state.canvas.width;
  const h = state.canvas.height;
  // Grown only: a resize clears and reallocates the drawing buffer.
  if (source.width < w) source.width = w;
  if (source.height < h) source.height = h;
  gl.viewport(0, 0, w, h);
  gl.useProgram(prog.program);
  gl.uniform2f(prog.res, w, h);
  gl.uniform1f(prog.time, state.time);
  gl.uniform3fv(prog.tint, state.tint);
  gl.bindBuffer(gl.ARRAY_BUFFER, shared.quad);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  // Read in the same task, before the buffer may be discarded. GL counts rows from the
  // bottom: the frame is the buffer's bottom-left corner, its first row the picture's last.
  const image = framePixels(state, w, h);
  const data = image.data;
  const pixels = new Uint8Array(data.buffer, data.byteOffset, w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const stride = w * 4;
  const row = shared.row.subarray(0, stride);
  for (let top = 0, bottom = h - 1; top < bottom; top += 1, bottom -= 1) {
    row.set(pixels.subarray(top * stride, top * stride + stride));
    pixels.copyWithin(top * stride, bottom * stride, bottom * stride + stride);
    pixels.set(row, bottom * stride);
  }
  state.ctx.putImageData(image, 0, 0);
}

function drawable(state) {
  return state.visible && state.canvas.isConnected && state.canvas.width >= 2;
}

// Something laid over the canvas (a dialog, the update screen) takes its middle point.
function covered(state) {
  if (typeof document.elementFromPoint !== 'function') return false;
  const box = state.canvas.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return !hit || !(hit === state.canvas || state.host.contains(hit));
}

function lives(state, at) {
  return state.hovered && at - state.lastMove < HOVER_REST_MS && drawable(state) && !covered(state);
}

function running() { return !globalPaused && !document.hidden; }

// Every frame first gives a canvas that has none its still frame (also while the page is idle:
// a card shown for the first time in an unfocused window is not left blank), then moves the
// living ones on. With none living no further frame is asked for.
function frame(stamp) {
  frameRequested = false;
  const at = now();
  const moving = running();
  let live = false;
  let hovered = false;
  for (const [canvas, state] of states) {
    if (!canvas.isConnected) {
      forget(state);
      continue;
    }
    hovered = hovered || state.hovered;
    if (!state.drawn && drawable(state)) draw(state, 0);
    state.live = moving && lives(state, at);
    live = live || state.live;
  }
  if (!live) {
    lastFrame = 0;
    return;
  }
  const interval = 1000 / (hovered ? FPS_HOVER : FPS);
  if (!lastFrame || stamp - lastFrame >= interval) {
    const step = lastFrame ? Math.min((stamp - lastFrame) / 1000, MAX_STEP) : UNKNOWN_STEP;
    lastFrame = stamp;
    for (const state of states.values()) {
      if (state.live) draw(state, step);
    }
  }
  kick();
}

function kick() {
  if (frameRequested || typeof window.requestAnimationFrame !== 'function') return;
  frameRequested = true;
  window.requestAnimationFrame(frame);
}

function forget(state) {
  states.delete(state.canvas);
  state.observers.forEach((o) => o.disconnect());
  state.listeners.forEach(([type, fn]) => state.host.removeEventListener(type, fn));
}

// The element whose hover brings the canvas to life: the nearest one marked
// data-shader-host (a card), else the canvas's parent; the canvas itself takes no pointer.
function hostOf(canvas) {
  return (canvas.closest && canvas.closest('[data-shader-host]')) || canvas.parentElement || canvas;
}

// Listens to the pointer on `host`, the canvas's host from now on. A card painted again takes
// the place of the old one under a pointer that has not moved: the hover carries over (the
// engine tells the new card nothing until the pointer moves), and the rest timeout ends it.
function attach(state, host) {
  state.listeners.forEach(([type, fn]) => state.host.removeEventListener(type, fn));
  state.host = host;
  state.listeners.forEach(([type, fn]) => host.addEventListener(type, fn));
}

function mount(canvas) {
  if (!canvas) return null;
  if (states.has(canvas)) {
    // A canvas moved into a new card (a repaint of the grid) follows its new card's pointer.
    const known = states.get(canvas);
    if (hostOf(canvas) !== known.host) attach(known, hostOf(canvas));
    return known;
  }
  // Without WebGL at all the covers stay as they are.
  if (!sharedContext()) return null;
  let ctx = null;
  try {
    ctx = canvas.getContext('2d');
  } catch (err) {
    ctx = null;
  }
  if (!ctx) return null;
  const state = {
    canvas,
    ctx,
    host: hostOf(canvas),
    look: canvas.dataset.shader in LOOKS ? canvas.dataset.shader : 'default',
    tint: tintOf(canvas.dataset.tint),
    time: Math.random() * 100,
    visible: typeof IntersectionObserver !== 'function',
    hovered: false,
    lastMove: 0,
    live: false,
    drawn: false,
    image: null,
    observers: [],
    listeners: [],
  };
  states.set(canvas, state);
  resize(state);
  if (typeof ResizeObserver === 'function') {
    const sizes = new ResizeObserver(() => resize(state));
    sizes.observe(canvas);
    state.observers.push(sizes);
  }
  if (typeof IntersectionObserver === 'function') {
    const sight = new IntersectionObserver((entries) => {
      entries.forEach((e) => {
        state.visible = e.isIntersecting;
      });
      kick();
    }, {threshold: VISIBLE_AT});
    sight.observe(canvas);
    state.observers.push(sight);
  }
  const moved = () => {
    state.hovered = true;
    state.lastMove = now();
    kick();
  };
  state.listeners = [
    ['pointerenter', moved],
    ['pointermove', moved],
    [
      'pointerleave',
      () => {
        state.hovered = false;
      },
    ],
  ];
  attach(state, state.host);
  kick();
  return state;
}

function sync(root) {
  (root || document).querySelectorAll('canvas.server-shader[data-shader]').forEach(mount);
  for (const state of [...states.values()]) {
    if (!state.canvas.isConnected) forget(state);
  }
}

function setAmbient(key, tint) {
  const canvas = document.getElementById('contentShader');
  if (!canvas) return;
  canvas.dataset.shader = key;
  canvas.dataset.tint = tint || DEFAULT_TINT;
  const state = mount(canvas);
  if (state) {
    state.look = key in LOOKS ? key : 'default';
    state.tint = tintOf(canvas.dataset.tint);
    state.drawn = false;
    kick();
  }
}

function setGlobalPaused(flag) {
  globalPaused = !!flag;
  if (!globalPaused) lastFrame = 0;
  kick();
}

document.addEventListener('visibilitychange', () => {
  lastFrame = 0;
  kick();
});

window.ServerShaders = {
  sync,
  mount,
  setAmbient,
  resolveKey,
  resolveTint,
  setGlobalPaused
};
// The idle mode and the tab switch know the shaders by this older handle.
window.VnServerShaders = {
  paused: false,
  refresh() { sync(document.getElementById('serversGrid') || document); },
  setPaused(flag) {
    this.paused = !!flag;
    setGlobalPaused(this.paused);
  },
};
})();
