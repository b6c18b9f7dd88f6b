// The playground page: picks or edits a patch, checks it with the engine on this thread, builds a
// control for every unwired input, plays the patch through the engine in an AudioWorklet, draws a
// scope and a spectrum of the chosen output, shows the status log and renders WAV files offline.
'use strict';

const $ = (id) => document.getElementById(id);

const state = {
  engine: null,        // the engine on the page's thread: checks patches and describes them
  wasm: null,          // the engine's bytes, handed to every worklet
  text: '',            // the patch in force (the last one that loaded)
  shown: '',           // the text the page last put in the editor: moved controls are written there
  description: null,
  output: 0,
  moved: new Map(),    // controls moved since the patch was applied: written into the patch that the
                       // editor shows, a new worklet plays and "Render to WAV" renders
  live: null,          // { ctx, node, splitter, gain, analyser } while playing
  target: null,        // the worklet node that controls send their pin changes to
  pending: new Map(),  // pin messages waiting for the worklet's answer
  nextId: 1,
  errors: [],          // uncaught errors, for the tests
};

window.addEventListener('error', (e) => state.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => state.errors.push(String(e.reason)));

// --- the engine on this thread ------------------------------------------------------------------

function withString(m, text, fn) {
  const bytes = m.lengthBytesUTF8(text) + 1;
  const ptr = m._malloc(bytes);
  m.stringToUTF8(text, ptr, bytes);
  try { return fn(ptr); } finally { m._free(ptr); }
}

// Loads the patch into the page's engine: its description, or the parser's message.
function check(text) {
  const m = state.engine;
  const failed = withString(m, text, (ptr) => m._pg_load(ptr, 1));
  if (failed) return { error: m.UTF8ToString(m._pg_error()) };
  return { description: JSON.parse(m.UTF8ToString(m._pg_describe())) };
}

// --- worklet nodes ---------------------------------------------------------------------------------

function addLog(text) {
  const log = $('log');
  log.textContent += text;
  if (log.textContent.length > 20000) log.textContent = log.textContent.slice(-15000);
  log.scrollTop = log.scrollHeight;
}

// A worklet node running `text`; resolves once its engine has loaded the patch.
function makeNode(ctx, text, finite, channels) {
  const node = new AudioWorkletNode(ctx, 'playground', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [channels],
    processorOptions: { wasm: state.wasm, patch: text, finite },
  });
  return new Promise((resolve, reject) => {
    node.onprocessorerror = () => reject(new Error('the worklet failed'));
    node.port.onmessage = (e) => {
      const msg = e.data;
      if (msg.type === 'ready') {
        node.ready = msg;
        resolve(node);
      } else if (msg.type === 'error') {
        reject(new Error(msg.message));
      } else if (msg.type === 'log') {
        addLog(msg.text);
      } else if (msg.type === 'pin-applied' || msg.type === 'stats') {
        const done = state.pending.get(msg.id);
        state.pending.delete(msg.id);
        if (done) done(msg);
      }
    };
  });
}

function ask(node, msg) {
  const id = state.nextId++;
  return new Promise((resolve) => {
    state.pending.set(id, resolve);
    node.port.postMessage({ ...msg, id });
  });
}

// A pin change from a control: to the node playing (or rendering), at the next clock it computes,
// and into the editor's text.
function sendPin(instance, pin, value) {
  state.moved.set(`${instance}/${pin}`, { instance, pin, value });
  syncEditor();
  const sent = state.target ? ask(state.target, { type: 'pin', instance, pin, value }) : Promise.resolve(null);
  window.playground.lastPin = sent;
  return sent;
}

// The engine's cost per sample on this thread: `frames` samples of the patch in 8192-frame calls.
function bench(text, frames) {
  const m = state.engine;
  if (withString(m, text, (ptr) => m._pg_load(ptr, 0))) throw new Error(m.UTF8ToString(m._pg_error()));
  const t0 = performance.now();
  for (let done = 0; done < frames; done += 8192) m._pg_render(8192);
  const ms = performance.now() - t0;
  check(state.text);
  return { nsPerSample: (ms * 1e6) / frames, frames };
}

async function ensureWorklet(ctx) {
  await ctx.audioWorklet.addModule('worklet.js');
}

// Renders the patch through an OfflineAudioContext and the worklet. `at` (a clock, a multiple of
// 128) and `during` (called there, while the render is suspended) let a test move a control.
async function renderOffline(text, opts = {}) {
  const r = check(text);
  if (r.error) throw new Error(r.error);
  const d = r.description;
  const frames = opts.frames || d.frames;
  const channels = Math.max(1, d.outputs.length);
  const ctx = new OfflineAudioContext(channels, frames, d.sample_rate);
  await ensureWorklet(ctx);
  const node = await makeNode(ctx, text, true, channels);
  node.connect(ctx.destination);
  let applied = null;
  if (opts.at !== undefined) {
    ctx.suspend(opts.at / d.sample_rate).then(async () => {
      const before = state.target;
      state.target = node;
      applied = await opts.during();
      state.target = before;
      ctx.resume();
    });
  }
  const buffer = await ctx.startRendering();
  const stats = { allocations: node.ready.allocations };
  const out = [];
  for (let c = 0; c < d.outputs.length; ++c) out.push(buffer.getChannelData(c));
  return { channels: out, names: d.outputs.map((o) => o.name), rate: d.sample_rate, applied, stats, node };
}

// --- live playing ----------------------------------------------------------------------------------

async function play() {
  stop();
  const rate = state.description.sample_rate;
  const ctx = new AudioContext({ sampleRate: rate });
  await ensureWorklet(ctx);
  const channels = Math.max(1, state.description.outputs.length);
  let node;
  try {
    node = await makeNode(ctx, patchWithMoves(), false, channels);
  } catch (e) {
    ctx.close();
    throw e;
  }
  const splitter = ctx.createChannelSplitter(channels);
  const gain = ctx.createGain();
  gain.gain.value = Number($('volume').value);
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 4096;
  node.connect(splitter);
  state.live = { ctx, node, splitter, gain, analyser };
  route();
  gain.connect(ctx.destination);
  state.target = node;
  await ctx.resume();
  $('play').disabled = true;
  $('stop').disabled = false;
  $('state').textContent = `playing at ${rate} Hz`;
  requestAnimationFrame(drawLive);
}

function route() {
  const l = state.live;
  if (!l) return;
  l.splitter.disconnect();
  const ch = Math.min(state.output, l.splitter.numberOfOutputs - 1);
  l.splitter.connect(l.gain, ch);
  l.splitter.connect(l.analyser, ch);
}

function stop() {
  if (!state.live) return;
  state.live.ctx.close();
  state.live = null;
  state.target = null;
  $('play').disabled = false;
  $('stop').disabled = true;
  $('state').textContent = 'stopped';
}

// --- the scope and the spectrum ------------------------------------------------------------------------

function drawScope(samples) {
  const c = $('scope');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  g.strokeStyle = '#323842';
  g.beginPath(); g.moveTo(0, c.height / 2); g.lineTo(c.width, c.height / 2); g.stroke();
  let peak = 1e-9;
  for (const v of samples) peak = Math.max(peak, Math.abs(v));
  const scale = 1 / Math.max(peak, 1e-4);   // the trace fills the height; the label tells the volts
  g.strokeStyle = '#5fb3b3';
  g.beginPath();
  for (let x = 0; x < c.width; ++x) {
    const v = samples[Math.floor((x * samples.length) / c.width)] * scale;
    const y = c.height / 2 - (v * c.height) / 2.2;
    if (x === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
  g.fillStyle = '#8a94a0';
  g.font = '11px DejaVu Sans Mono';
  g.fillText(`±${(10 / scale).toPrecision(3)} V`, 6, 14);
}

function drawSpectrum(db, rate) {
  const c = $('spectrum');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  const lo = -140, hi = 0;
  g.fillStyle = '#8a94a0';
  g.font = '11px DejaVu Sans Mono';
  g.strokeStyle = '#323842';
  for (const f of [100, 1000, 10000]) {   // a log frequency axis from 20 Hz
    const x = (Math.log(f / 20) / Math.log(rate / 2 / 20)) * c.width;
    g.beginPath(); g.moveTo(x, 0); g.lineTo(x, c.height); g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000}k` : `${f}`, x + 3, c.height - 4);
  }
  g.strokeStyle = '#c678dd';
  g.beginPath();
  const bins = db.length;
  for (let x = 0; x < c.width; ++x) {
    const f = 20 * Math.pow(rate / 2 / 20, x / c.width);
    const v = db[Math.min(bins - 1, Math.round((f / (rate / 2)) * bins))];
    const y = c.height * (1 - (Math.max(lo, Math.min(hi, v)) - lo) / (hi - lo));
    if (x === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
  g.fillText('0 dB', 6, 14);
  g.fillText('-140', 6, c.height - 16);
}

// dB of a Hann-windowed FFT of the last 4096 samples (for the preview, when nothing plays).
function spectrumOf(samples) {
  const n = 4096;
  const re = new Float64Array(n), im = new Float64Array(n);
  const start = Math.max(0, samples.length - n);
  for (let i = 0; i < n && start + i < samples.length; ++i)
    re[i] = samples[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
  for (let i = 1, j = 0; i < n; ++i) {   // bit reversal
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len)
      for (let k = 0; k < len / 2; ++k) {
        const wr = Math.cos(a * k), wi = Math.sin(a * k);
        const xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
        const xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
        re[i + k + len / 2] = re[i + k] - xr; im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr; im[i + k] += xi;
      }
  }
  const db = new Float32Array(n / 2);
  for (let k = 0; k < n / 2; ++k) db[k] = 20 * Math.log10(Math.hypot(re[k], im[k]) / (n / 4) + 1e-12);
  return db;
}

function drawLive() {
  const l = state.live;
  if (!l) return;
  const t = new Float32Array(2048);
  l.analyser.getFloatTimeDomainData(t);
  drawScope(t);
  const f = new Float32Array(l.analyser.frequencyBinCount);
  l.analyser.getFloatFrequencyData(f);
  drawSpectrum(f, l.ctx.sampleRate);
  requestAnimationFrame(drawLive);
}

// A second of the patch rendered offline, drawn while nothing plays.
async function preview() {
  if (state.live) return;
  const d = state.description;
  const r = await renderOffline(state.text, { frames: Math.min(d.frames, d.sample_rate) });
  if (state.live || !r.channels.length) return;
  state.preview = r;
  drawPreview();
}

function drawPreview() {
  const r = state.preview;
  if (!r || state.live) return;
  const s = r.channels[Math.min(state.output, r.channels.length - 1)];
  drawScope(s.subarray(Math.max(0, s.length - 2048)));
  drawSpectrum(spectrumOf(s), r.rate);
}

// --- controls ----------------------------------------------------------------------------------------

// An audio pin's range as the engine read it from the description, or ±10 V.
function audioRange(pin) {
  return pin.range ? [pin.range.min, pin.range.max] : [-10, 10];
}

function unitOf(pin) {
  const m = /\((s|Hz|ms)\)/.exec(pin.name);
  return m ? m[1] : 'V';
}

function patchSpec(text) {
  try { return JSON.parse(text); } catch { return {}; }
}

// The key of a patch's "pins" or "signals" object that names `pin`, as the patch reader matches
// names: the pin's own name, else the name trimmed of blanks in any case.
function keyFor(object, pin) {
  if (Object.hasOwn(object, pin.name)) return pin.name;
  const want = pin.name.trim().toLowerCase();
  return Object.keys(object).find((k) => k.trim().toLowerCase() === want);
}

function pinOf(instance, index) {
  return state.description.instances[instance].pins.find((p) => p.index === index);
}

const kSteps = 1000;   // slider positions

// A slider's positions (0 to kSteps) and the values they stand for, rounded to what one step
// resolves. Times and frequencies span decades, so their sliders are logarithmic: from a range that
// starts at 0, position 0 is 0 itself and the others sweep five decades up to the top.
function sliderScale(pin, lo, hi) {
  if (!(hi > lo)) hi = lo + 1;
  if (/\((s|ms|Hz)\)|Freq/.test(pin.name) && lo >= 0) {
    const first = lo > 0 ? 0 : 1, floor = lo > 0 ? lo : hi * 1e-5;
    const span = Math.log(hi / floor), steps = kSteps - first;
    return {
      log: true,
      value: (p) => (p < first ? lo : p >= kSteps ? hi
        : Number((floor * Math.exp((span * (p - first)) / steps)).toPrecision(3))),
      position: (v) => (v <= lo ? 0
        : Math.min(kSteps, Math.max(first, Math.round(first + (steps * Math.log(Math.max(v, floor) / floor)) / span)))),
    };
  }
  const step = (hi - lo) / kSteps, decimals = Math.min(12, Math.max(0, Math.ceil(-Math.log10(step))));
  return {
    log: false,
    value: (p) => Number((lo + step * p).toFixed(decimals)),
    position: (v) => Math.min(kSteps, Math.max(0, Math.round((v - lo) / step))),
  };
}

function buildControls() {
  const box = $('instances');
  box.textContent = '';
  const spec = patchSpec(state.text);
  state.description.instances.forEach((inst, i) => {
    const s = (spec.instances || [])[i] || {};
    const pins = s.pins || {}, signals = s.signals || {};
    const div = document.createElement('div');
    div.className = 'instance';
    div.dataset.instance = i;
    const h = document.createElement('h3');
    const module = document.createElement('small');
    module.textContent = inst.module;
    h.append(`${inst.name} `, module);
    div.appendChild(h);
    for (const pin of inst.pins) {
      if (pin.direction === 'out') continue;
      if (pin.wired) {
        const w = document.createElement('div');
        w.className = 'wired';
        w.textContent = `${pin.name.trim()}: wired`;
        div.appendChild(w);
        continue;
      }
      div.appendChild(makeControl(i, pin, pins[keyFor(pins, pin)], keyFor(signals, pin) !== undefined));
    }
    box.appendChild(div);
  });
}

// A list pin gets a menu; an audio pin a slider and, beside it, a field that shows the value as it
// is and takes a typed one (out of the slider's range too: the plug-in decides what such values do).
function makeControl(instance, pin, given, streaming) {
  const row = document.createElement('div');
  row.className = 'control' + (streaming ? ' streaming' : '');
  const label = document.createElement('label');
  label.textContent = pin.name.trim();
  label.title = `${pin.name.trim()} (${pin.direction}, ${pin.datatype})` + (streaming ? ': a test signal until moved' : '');
  let input;
  const extra = [];
  if (pin.datatype === 'enum' && pin.entries) {
    input = document.createElement('select');
    for (const e of pin.entries) {
      const o = document.createElement('option');
      o.value = e.value;
      o.textContent = e.label;
      input.appendChild(o);
    }
    let value = Number(pin.default || 0);
    if (typeof given === 'string') value = (pin.entries.find((e) => e.label === given) || { value }).value;
    else if (typeof given === 'number') value = given;
    input.value = value;
    input.addEventListener('change', () => sendPin(instance, pin.index, Number(input.value)));
  } else {
    input = document.createElement('input');
    input.type = 'range';
    let value = typeof given === 'number' ? given : Number(pin.default || 0);
    let [lo, hi] = audioRange(pin);
    lo = Math.min(lo, value); hi = Math.max(hi, value);
    const scale = sliderScale(pin, lo, hi);
    input.min = 0; input.max = kSteps; input.step = 1;
    input.value = scale.position(value);
    const field = document.createElement('input');
    field.type = 'number';
    field.step = 'any';
    field.className = 'pin-value';
    field.setAttribute('aria-label', `${pin.name.trim()}, value`);
    field.value = String(value);
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = unitOf(pin);
    field.title = `slider ${lo} to ${hi} ${unit.textContent}${scale.log ? ', logarithmic' : ''}; any value can be typed`;
    input.addEventListener('input', () => {
      value = scale.value(Number(input.value));
      field.value = String(value);
      sendPin(instance, pin.index, value);
    });
    field.addEventListener('change', () => {
      const typed = Number(field.value);
      if (field.value.trim() === '' || !Number.isFinite(typed)) {
        field.value = String(value);
        return;
      }
      value = typed;
      input.value = scale.position(value);
      sendPin(instance, pin.index, value);
    });
    field.id = `value-${instance}-${pin.index}`;
    extra.push(field, unit);
  }
  input.dataset.instance = instance;
  input.dataset.pin = pin.index;
  input.className = 'pin-control';
  input.id = `pin-${instance}-${pin.index}`;
  label.htmlFor = input.id;
  row.append(label, input, ...extra);
  return row;
}

// An output as the page names it: the instance and the pin's name trimmed of blanks (multi_filter's
// "  Output" shows as "filter.Output", the form a patch may write too).
function outputLabel(o) {
  const pin = pinOf(o.instance, o.pin);
  return `${state.description.instances[o.instance].name}.${pin ? pin.name.trim() : o.pin}`;
}

function buildOutputs() {
  const sel = $('output-list');
  sel.textContent = '';
  state.description.outputs.forEach((o, i) => {
    const opt = document.createElement('option');
    opt.value = i;
    opt.textContent = outputLabel(o);
    sel.appendChild(opt);
  });
  state.output = 0;
  $('scope-label').textContent = state.description.outputs[0] ? outputLabel(state.description.outputs[0]) : '';
}

// --- the patch as the controls have it -------------------------------------------------------------

// JSON laid out as the example patches are: what fits in 100 columns stays on one line; a longer
// object or list has its members on lines of their own, the short ones side by side.
function inlineJson(v) {
  if (Array.isArray(v)) return v.length ? `[ ${v.map(inlineJson).join(', ')} ]` : '[]';
  if (v && typeof v === 'object') {
    const keys = Object.keys(v);
    return keys.length ? `{ ${keys.map((k) => `${JSON.stringify(k)}: ${inlineJson(v[k])}`).join(', ')} }` : '{}';
  }
  return JSON.stringify(v);
}

function formatJson(v, indent = '', lead = 0) {
  const one = inlineJson(v);
  if (!v || typeof v !== 'object' || indent.length + lead + one.length <= 100) return one;
  const inner = indent + '  ';
  const items = Array.isArray(v) ? v.map((x) => inner + formatJson(x, inner))
    : Object.keys(v).map((k) => {
      const key = `${JSON.stringify(k)}: `;
      return inner + key + formatJson(v[k], inner, key.length);
    });
  const lines = [];
  for (const item of items) {
    const last = lines[lines.length - 1];
    if (last !== undefined && !last.includes('\n') && !item.includes('\n') && last.length + item.length - inner.length + 2 <= 100)
      lines[lines.length - 1] = `${last}, ${item.slice(inner.length)}`;
    else
      lines.push(item);
  }
  const [open, close] = Array.isArray(v) ? ['[', ']'] : ['{', '}'];
  return `${open}\n${lines.join(',\n')}\n${indent}${close}`;
}

// A moved control's value as a patch writes it: volts, or a list entry's label; the entry's value
// when two entries share the label or the label is the value itself ("Filter Stages": 3).
function patchValue(pin, value) {
  if (pin.datatype !== 'enum' || !pin.entries) return value;
  const named = pin.entries.filter((e) => e.value === value);
  const label = named.length === 1 ? named[0].label : null;
  if (label === null || label === String(value) || pin.entries.filter((e) => e.label === label).length !== 1) return value;
  return label;
}

// The patch in force with every moved control as its value, from clock 0: what the page plays, as a
// patch that modhost renders alike. A moved input that had a test signal holds the value instead.
function patchWithMoves() {
  if (!state.moved.size) return state.text;
  const spec = JSON.parse(state.text);
  for (const { instance, pin: index, value } of state.moved.values()) {
    const pin = pinOf(instance, index);
    const inst = spec.instances[instance];
    inst.pins = inst.pins || {};
    inst.pins[keyFor(inst.pins, pin) ?? pin.name] = patchValue(pin, value);
    const streamed = inst.signals ? keyFor(inst.signals, pin) : undefined;
    if (streamed !== undefined) {
      delete inst.signals[streamed];
      if (!Object.keys(inst.signals).length) delete inst.signals;
    }
  }
  return formatJson(spec) + '\n';
}

// Keeps the editor in step with the controls, unless it holds edits of its own that were not
// applied: those are never written over.
function syncEditor() {
  const ed = $('editor'), note = $('editor-note');
  if (ed.value !== state.shown) {
    note.textContent = 'the editor holds changes not applied: moved controls are not written into it';
    return;
  }
  try {
    const top = ed.scrollTop;
    state.shown = ed.value = patchWithMoves();
    ed.scrollTop = top;
    note.textContent = '';
  } catch (e) {
    note.textContent = `moved controls cannot be written into this patch: ${e.message}`;
  }
}

// --- applying a patch -----------------------------------------------------------------------------

// Shows the parser's message; for a JSON syntax error the caret goes to the line and column it names.
function showError(message) {
  const box = $('error');
  box.hidden = false;
  box.textContent = message;
  const ed = $('editor');
  const at = /line (\d+), column (\d+)/.exec(message);
  if (at) {
    const lines = ed.value.split('\n');
    let pos = 0;
    for (let i = 0; i < Number(at[1]) - 1 && i < lines.length; ++i) pos += lines[i].length + 1;
    pos += Math.max(0, Number(at[2]) - 1);
    ed.setSelectionRange(pos, pos + 1);
    return;
  }
  // A field of the Nth instance or wire: select where its "plugin" (or "from") key stands.
  const field = /(instances|wires)\[(\d+)\]/.exec(message);
  if (field) {
    const key = field[1] === 'instances' ? '"plugin"' : '"from"';
    let pos = -1;
    for (let k = 0; k <= Number(field[2]); ++k) {
      pos = ed.value.indexOf(key, pos + 1);
      if (pos < 0) return;
    }
    ed.setSelectionRange(pos, ed.value.indexOf('\n', pos) < 0 ? ed.value.length : ed.value.indexOf('\n', pos));
  }
}

// Applies the editor's text: on an error the message shows and the patch in force goes on.
async function apply(text) {
  const r = check(text);
  if (r.error) {
    showError(r.error);
    return { error: r.error };
  }
  $('error').hidden = true;
  state.text = text;
  if ($('editor').value !== text) $('editor').value = text;
  state.shown = text;
  $('editor-note').textContent = '';
  state.description = r.description;
  state.moved.clear();
  buildControls();
  buildOutputs();
  $('log').textContent = '';
  if (state.live) await play();
  else await preview();
  return { description: r.description };
}

async function pickPatch(name) {
  $('patch-list').value = name;
  const text = await (await fetch(`patches/${name}`)).text();
  $('editor').value = text;
  return apply(text);
}

// --- WAV ---------------------------------------------------------------------------------------------

function wavBlob(channels, rate) {
  const n = channels[0].length, k = channels.length;
  const buf = new ArrayBuffer(44 + n * k * 4);
  const v = new DataView(buf);
  const str = (o, s) => { for (let i = 0; i < s.length; ++i) v.setUint8(o + i, s.charCodeAt(i)); };
  str(0, 'RIFF'); v.setUint32(4, 36 + n * k * 4, true); str(8, 'WAVE');
  str(12, 'fmt '); v.setUint32(16, 16, true); v.setUint16(20, 3, true); v.setUint16(22, k, true);
  v.setUint32(24, rate, true); v.setUint32(28, rate * k * 4, true); v.setUint16(32, k * 4, true); v.setUint16(34, 32, true);
  str(36, 'data'); v.setUint32(40, n * k * 4, true);
  let o = 44;
  for (let i = 0; i < n; ++i) for (let c = 0; c < k; ++c, o += 4) v.setFloat32(o, channels[c][i], true);
  return new Blob([buf], { type: 'audio/wav' });
}

// Renders what the page plays: the patch with every moved control as its value.
async function renderWav() {
  $('state').textContent = 'rendering…';
  const r = await renderOffline(patchWithMoves());
  const a = document.createElement('a');
  a.href = URL.createObjectURL(wavBlob(r.channels, r.rate));
  a.download = ($('patch-list').value || 'patch.json').replace(/\.json$/, '') + '.wav';
  a.click();
  $('state').textContent = `rendered ${r.channels[0].length} frames`;
}

// --- start -----------------------------------------------------------------------------------------------

// A button's action: a failure (an engine that did not load, a patch that does not render) is shown
// where the page's state is, not lost.
const reported = (action) => async () => {
  try {
    await action();
  } catch (e) {
    $('state').textContent = `failed: ${e.message}`;
  }
};

async function boot() {
  const [engine, wasm, list] = await Promise.all([
    createEngine({ print() {}, printErr() {} }),
    fetch('engine.wasm').then((r) => r.arrayBuffer()),
    fetch('patches/index.json').then((r) => r.json()),
  ]);
  state.engine = engine;
  state.wasm = wasm;
  const sel = $('patch-list');
  for (const name of list) {
    const o = document.createElement('option');
    o.value = name;
    o.textContent = name.replace(/\.json$/, '');
    sel.appendChild(o);
  }
  const wanted = new URLSearchParams(location.search).get('patch');
  if (wanted && list.includes(wanted)) sel.value = wanted;
  sel.addEventListener('change', reported(() => pickPatch(sel.value)));
  const applyEditor = reported(() => apply($('editor').value));
  $('apply').addEventListener('click', applyEditor);
  $('editor').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); applyEditor(); }
  });
  $('play').addEventListener('click', reported(play));
  $('stop').addEventListener('click', stop);
  $('render-wav').addEventListener('click', reported(renderWav));
  $('volume').addEventListener('input', () => { if (state.live) state.live.gain.gain.value = Number($('volume').value); });
  $('output-list').addEventListener('change', () => {
    state.output = Number($('output-list').value);
    $('scope-label').textContent = outputLabel(state.description.outputs[state.output]);
    route();
    drawPreview();
  });
  for (const id of ['play', 'apply', 'render-wav']) $(id).disabled = false;
  await pickPatch(sel.value);
  $('state').textContent = 'ready';
}

window.playground = { state, apply, renderOffline, sendPin, play, stop, ask, pickPatch, bench, lastPin: null };
window.playground.ready = boot().catch((e) => {
  $('state').textContent = `failed: ${e.message}`;
  throw e;
});
