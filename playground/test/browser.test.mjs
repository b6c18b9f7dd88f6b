// The playground in a real browser: Debian's chromium, headless, driven by puppeteer-core.
//
//   node --test playground/test/       with PLAYGROUND=out/playground, MODHOST=build/dev/host/modhost,
//                                      PLUGINS=build/dev/plugins (the defaults); SCREENSHOT=FILE.png
//                                      saves a picture of the page, BENCH=1 prints the cost per sample.
//
// Every example patch rendered in the page (an OfflineAudioContext running the worklet) must agree with
// `modhost render` of the same patch to 1e-6 relative, sample for sample, as the Wine end-to-end run
// holds the DLLs to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = resolve(root, process.env.PLAYGROUND || 'out/playground');
const modhost = resolve(root, process.env.MODHOST || 'build/dev/host/modhost');
const plugins = resolve(root, process.env.PLUGINS || 'build/dev/plugins');
const patchDir = join(root, 'examples/patches');
const patches = readdirSync(patchDir).filter((f) => f.endsWith('.json')).sort();
const kTolerance = 1e-6;

let server, browser, page, base, work;
const consoleErrors = [];

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
                '.wasm': 'application/wasm' };

before(async () => {
  assert.ok(existsSync(join(site, 'index.html')), `${site} is not built (./run demo, or playground/assemble)`);
  work = mkdtempSync(join(tmpdir(), 'playground-test-'));
  server = createServer((req, res) => {
    const path = join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!path.startsWith(site) || !existsSync(path)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
    res.end(readFileSync(path.endsWith('/') ? join(path, 'index.html') : path));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}/`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
    userDataDir: join(work, 'profile'), defaultViewport: { width: 1500, height: 980 },
  });
  page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(base + 'index.html');
  await page.evaluate(() => window.playground.ready);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A 32-bit float WAV as modhost writes it: one Float32Array per channel.
function readWav(path) {
  const b = readFileSync(path);
  let at = 12, fmt = null;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      fmt = { format: b.readUInt16LE(at + 8), channels: b.readUInt16LE(at + 10), bits: b.readUInt16LE(at + 22) };
      if (fmt.format === 0xfffe && size >= 40) fmt.format = b.readUInt16LE(at + 32);   // the extensible header's sub-format
    }
    if (id === 'data') {
      assert.ok(fmt && fmt.format === 3 && fmt.bits === 32, `${path}: not 32-bit float`);
      const n = size / 4 / fmt.channels;
      const out = Array.from({ length: fmt.channels }, () => new Float32Array(n));
      for (let i = 0; i < n; ++i)
        for (let c = 0; c < fmt.channels; ++c) out[c][i] = b.readFloatLE(at + 8 + (i * fmt.channels + c) * 4);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

function describe(plugin) {
  return JSON.parse(execFileSync(modhost, ['describe', '--json', join(plugins, `${plugin}.so`)]).toString());
}

async function renderInPage(text, opts) {
  return page.evaluate(async (text, opts) => {
    const r = await window.playground.renderOffline(text, opts);
    const after = await window.playground.ask(r.node, { type: 'stats' });
    return { channels: r.channels.map((c) => Array.from(c)), names: r.names, applied: r.applied,
             allocationsAtReady: r.stats.allocations, allocationsAfter: after.allocations, clock: after.clock };
  }, text, opts || {});
}

const largest = { diff: 0, where: '' };

test('every example patch renders in the page as modhost renders it', async () => {
  for (const name of patches) {
    const wav = join(work, name.replace(/\.json$/, '.wav'));
    execFileSync(modhost, ['render', join(patchDir, name), '--plugins', plugins, '-o', wav]);
    const want = readWav(wav);
    const got = await renderInPage(readFileSync(join(patchDir, name), 'utf8'));
    assert.equal(got.channels.length, want.length, `${name}: outputs`);
    for (let c = 0; c < want.length; ++c) {
      const a = got.channels[c], b = want[c];
      assert.equal(a.length, b.length, `${name} ${got.names[c]}: frames`);
      for (let i = 0; i < b.length; ++i) {
        const d = Math.abs(a[i] - b[i]);
        const scale = Math.max(Math.abs(a[i]), Math.abs(b[i]));
        if (d > kTolerance * scale + 1e-30)
          assert.fail(`${name} ${got.names[c]} at clock ${i}: ${a[i]} in the page, ${b[i]} from modhost`);
        if (scale > 0 && d / scale > largest.diff) {
          largest.diff = d / scale;
          largest.where = `${name} ${got.names[c]} at clock ${i}`;
        }
      }
    }
    assert.equal(got.allocationsAfter, got.allocationsAtReady, `${name}: the engine allocated while rendering`);
  }
  console.log(largest.diff === 0 ? '# every sample bit for bit as modhost renders it'
    : `# largest relative difference from modhost render: ${largest.diff.toExponential(2)} (${largest.where})`);
});

test('the page shows one control per unwired input of every instance', async () => {
  const cache = new Map();
  for (const name of patches) {
    const text = readFileSync(join(patchDir, name), 'utf8');
    const spec = JSON.parse(text);
    await page.evaluate((name) => window.playground.pickPatch(name), name);
    const shown = await page.$$eval('.instance', (boxes) =>
      boxes.map((b) => b.querySelectorAll('.pin-control').length));
    const want = spec.instances.map((inst) => {
      if (!cache.has(inst.plugin)) cache.set(inst.plugin, describe(inst.plugin));
      const iname = inst.name || inst.plugin;
      const wired = (spec.wires || []).filter((w) => w.to.split('.')[0] === iname).length;
      return cache.get(inst.plugin).pins.filter((p) => p.direction !== 'out').length - wired;
    });
    assert.deepEqual(shown, want, `${name}: controls per instance`);
  }
  assert.deepEqual(consoleErrors, [], 'console errors');
  assert.deepEqual(await page.evaluate(() => window.playground.state.errors), []);
});

test('an audio control spans the range describe --json reads from its pin', async () => {
  // The page takes the range the engine read (or ±10 V without one), widened to the pin's value: the
  // slider's two ends give those values (and the slider is put back where it was).
  for (const name of patches) {
    const spec = JSON.parse(readFileSync(join(patchDir, name), 'utf8'));
    await page.evaluate((name) => window.playground.pickPatch(name), name);
    for (const [i, inst] of spec.instances.entries()) {
      for (const pin of describe(inst.plugin).pins) {
        if (pin.direction === 'out' || pin.datatype !== 'audio') continue;
        const shown = await page.$eval(`#pin-${i}-${pin.index}`, (slider) => {
          const field = document.getElementById(`value-${slider.dataset.instance}-${slider.dataset.pin}`);
          const at = (position) => {
            slider.value = position;
            slider.dispatchEvent(new Event('input'));
            return Number(field.value);
          };
          const was = slider.value, ends = [at(slider.min), at(slider.max)];
          at(was);
          return ends;
        }).catch(() => null);
        if (!shown) continue;   // wired
        const given = (inst.pins || {})[pin.name];
        const value = typeof given === 'number' ? given : Number(pin.default || 0);
        const [lo, hi] = pin.range ? [pin.range.min, pin.range.max] : [-10, 10];
        assert.deepEqual(shown, [Math.min(lo, value), Math.max(hi, value)], `${name}: ${inst.plugin} "${pin.name}"`);
      }
    }
  }
});

test('moving a control changes the next rendered block, at the clock it was sent', async () => {
  // The Cutoff slider of rbj_coeff_sweep, moved while an offline render is suspended: the module gets
  // the pin event at the clock the engine computes next (its status messages say so), everything
  // before that clock is as without the move, and the coefficients change within that call (the
  // calculator recomputes once in every few samples).
  const text = readFileSync(join(patchDir, 'rbj_coeff_sweep.json'), 'utf8');
  await page.evaluate((n) => window.playground.pickPatch(n), 'rbj_coeff_sweep.json');
  const plain = await renderInPage(text);
  for (const at of [4096, 10240]) {
    const moved = await page.evaluate(async (text, at) => {
      const pg = window.playground;
      document.getElementById('log').textContent = '';
      const r = await pg.renderOffline(text, {
        at,
        during: () => {
          const field = document.querySelector('.instance[data-instance="0"] .pin-value');
          field.value = '1.25';
          field.dispatchEvent(new Event('change'));
          return pg.lastPin;
        },
      });
      await pg.ask(r.node, { type: 'stats' });
      return { channels: r.channels.map((c) => Array.from(c)), applied: r.applied,
               log: document.getElementById('log').textContent };
    }, text, at);
    assert.ok(moved.applied && moved.applied.clock >= at && moved.applied.clock < at + 1024,
              `applied at ${JSON.stringify(moved.applied)}, suspended at ${at}`);
    const clock = moved.applied.clock;
    let first = Infinity;
    for (let c = 0; c < plain.channels.length; ++c)
      for (let i = 0; i < plain.channels[c].length; ++i)
        if (plain.channels[c][i] !== moved.channels[c][i]) { first = Math.min(first, i); break; }
    assert.ok(first >= clock && first < clock + 8, `first changed sample ${first}, change sent for ${clock}`);
    assert.match(moved.log, new RegExp(`^${clock} rbj "a0" changed$`, 'm'));
  }
});

test('a patch with an error shows the parser\'s message and the previous patch plays on', async () => {
  await page.evaluate((n) => window.playground.pickPatch(n), 'mod_oscillator_shapes.json');
  await page.evaluate(() => window.playground.play());
  const playing = await page.evaluate(async () => {
    const pg = window.playground;
    const node = pg.state.live.node;
    const t0 = (await pg.ask(node, { type: 'stats' })).clock;
    await new Promise((r) => setTimeout(r, 300));
    return { t0, t1: (await pg.ask(node, { type: 'stats' })).clock };
  });
  assert.ok(playing.t1 > playing.t0, `the live worklet renders (${playing.t0} -> ${playing.t1})`);

  const cases = [
    // the text, the message, and what the editor selects: the character, or the instance's "plugin"
    ['{ "instances": [ { "plugin": "mod_oscillator", } ] }', /not valid JSON.*line 1, column 48/, '}'],
    ['{ "instances": [ { "plugin": "rbj_coeff" },\n  { "plugin": "mod_oscillator", "pins": { "Pitchh": 5 } } ] }',
     /instances\[1\]\.pins: .* has no pin named "Pitchh"/, '"plugin": "mod_oscillator", "pins": { "Pitchh": 5 } } ] }'],
    ['{ "instances": [ { "plugin": "no_such_plugin" } ] }', /instances\[0\]\.plugin: no plug-in named "no_such_plugin"/,
     '"plugin": "no_such_plugin" } ] }'],
  ];
  for (const [bad, message, selected] of cases) {
    const r = await page.evaluate(async (bad) => {
      const pg = window.playground;
      const before = { node: pg.state.live.node, text: pg.state.text };
      const t0 = (await pg.ask(before.node, { type: 'stats' })).clock;
      document.getElementById('editor').value = bad;
      document.getElementById('apply').click();
      await new Promise((r) => setTimeout(r, 250));
      const node = pg.state.live && pg.state.live.node;
      return {
        shown: document.getElementById('error').hidden ? null : document.getElementById('error').textContent,
        sameNode: node === before.node, sameText: pg.state.text === before.text,
        advanced: (await pg.ask(before.node, { type: 'stats' })).clock - t0,
        running: pg.state.live.ctx.state,
        selected: document.getElementById('editor').value.slice(document.getElementById('editor').selectionStart,
                                                                document.getElementById('editor').selectionEnd),
      };
    }, bad);
    assert.match(r.shown || '', message);
    assert.equal(r.selected, selected, 'the editor selects where the error is');
    assert.ok(r.sameNode && r.sameText, 'the previous patch stays');
    assert.equal(r.running, 'running');
    assert.ok(r.advanced > 0, 'and keeps playing');
  }
  await page.evaluate(() => window.playground.stop());
  assert.deepEqual(consoleErrors, [], 'console errors');
});

// Clicks "Render to WAV" and returns the downloaded file's name and its channels.
async function renderWavInPage() {
  const got = await page.evaluate(async () => {
    const click = HTMLAnchorElement.prototype.click;
    const link = new Promise((resolve) => {
      HTMLAnchorElement.prototype.click = function () { resolve({ href: this.href, name: this.download }); };
    });
    document.getElementById('render-wav').click();
    const { href, name } = await link;
    HTMLAnchorElement.prototype.click = click;
    return { name, data: Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer())) };
  });
  const file = join(work, 'page.wav');
  writeFileSync(file, Buffer.from(got.data));
  return { name: got.name, channels: readWav(file) };
}

function modhostRender(patchFile) {
  const wav = join(work, 'ref.wav');
  execFileSync(modhost, ['render', patchFile, '--plugins', plugins, '-o', wav]);
  return readWav(wav);
}

test('"Render to WAV" downloads the patch\'s frames as a float WAV, as modhost writes them', async () => {
  const name = 'chorus_driver_six_phases.json';
  await page.evaluate((n) => window.playground.pickPatch(n), name);
  const wav = await renderWavInPage();
  assert.equal(wav.name, 'chorus_driver_six_phases.wav');
  assert.deepEqual(wav.channels, modhostRender(join(patchDir, name)));
});

test('"Render to WAV" renders the moved controls, and the editor shows them', async () => {
  // A slider, a streaming input's slider (its test signal gives way to the value), a typed value and a
  // menu of the pluck patch: the editor's text holds each, and the WAV is modhost's render of that text.
  const name = 'hahdsr_envelope_filter_pluck.json';
  await page.evaluate((n) => window.playground.pickPatch(n), name);
  const moves = [
    // instance, pin, how, what the control is set to, what the patch then holds for the pin
    ['envelope', 'Decay (s)', 'slider', 900, 6.32],
    ['filter', 'Input', 'slider', 600, 2],
    ['envelope', 'Sustain (0/10+)', 'typed', '4.125', 4.125],
    ['envelope', 'Output Contour', 'menu', '0', 'Linear'],
    ['filter', 'Filter Stages', 'menu', '4', 4],   // a label that is its value is written as the value
  ];
  const edited = await page.evaluate((moves) => {
    const pg = window.playground;
    for (const [inst, pinName, how, to] of moves) {
      const i = pg.state.description.instances.findIndex((x) => x.name === inst);
      const pin = pg.state.description.instances[i].pins.find((p) => p.name === pinName);
      const control = document.getElementById(how === 'typed' ? `value-${i}-${pin.index}` : `pin-${i}-${pin.index}`);
      control.value = String(to);
      control.dispatchEvent(new Event(how === 'slider' ? 'input' : 'change'));
    }
    return { text: document.getElementById('editor').value, note: document.getElementById('editor-note').textContent };
  }, moves);
  const spec = JSON.parse(edited.text);
  const byName = Object.fromEntries(spec.instances.map((x) => [x.name, x]));
  for (const [inst, pin, , , want] of moves) assert.equal(byName[inst].pins[pin], want, `the editor's ${inst}.${pin}`);
  assert.equal(byName.filter.signals, undefined, 'the moved input holds its value instead of the test signal');
  assert.equal(edited.note, '');

  const wav = await renderWavInPage();
  const file = join(work, 'edited.json');
  writeFileSync(file, edited.text);
  assert.deepEqual(wav.channels, modhostRender(file), 'the WAV is modhost\'s render of the editor\'s text, bit for bit');
  assert.notDeepEqual(wav.channels, modhostRender(join(patchDir, name)), 'and not the patch\'s own render');

  // Edits of the editor's own that were not applied are never written over by a moved control.
  const kept = await page.evaluate(() => {
    const ed = document.getElementById('editor');
    ed.value += ' ';
    const mine = ed.value;
    const slider = document.querySelector('.instance[data-instance="1"] input[type=range]');
    slider.value = 10;
    slider.dispatchEvent(new Event('input'));
    return { same: ed.value === mine, note: document.getElementById('editor-note').textContent };
  });
  assert.ok(kept.same, 'the editor keeps the user\'s text');
  assert.match(kept.note, /moved controls are not written into it/);
});

test('times and frequencies have logarithmic sliders; a field shows and takes values as they are', async () => {
  // patch, pin, the value its field shows, the slider's ends, and the value one step from the bottom:
  // under a millisecond on a 0 to 20 s slider, under 1 Hz on a 0 to 20000 Hz one; linear 0.01 V steps
  // on 0 to 10 V
  const cases = [
    ['hahdsr_envelope_filter_pluck.json', 'envelope.Attack (s)', '0.003', 0, 20, (v) => v > 0 && v < 0.001],
    ['hahdsr_envelope_filter_pluck.json', 'envelope.Release (s)', '0.08', 0, 20, (v) => v > 0 && v < 0.001],
    ['hahdsr_envelope_filter_pluck.json', 'envelope.Sustain (0/10+)', '2.5', 0, 10, (v) => v === 0.01],
    ['hahdsr_envelope_filter_pluck.json', 'filter.Bandwidth', '5.5', 0, 20, (v) => v === 0.02],
    ['multi_filter_lp_sweep.json', 'filter.Center Freq', '1000', 0, 20000, (v) => v > 0 && v < 1],
  ];
  let picked = null;
  for (const [patch, pin, shown, lo, hi, second] of cases) {
    const s = await page.evaluate(async (patch, wanted, pick) => {
      const pg = window.playground;
      if (pick) await pg.pickPatch(patch);
      const [inst, name] = [wanted.slice(0, wanted.indexOf('.')), wanted.slice(wanted.indexOf('.') + 1)];
      const i = pg.state.description.instances.findIndex((x) => x.name === inst);
      const index = pg.state.description.instances[i].pins.find((p) => p.name === name).index;
      const slider = document.getElementById(`pin-${i}-${index}`), field = document.getElementById(`value-${i}-${index}`);
      const shown = field.value, values = [];
      for (let p = 0; p <= Number(slider.max); ++p) {
        slider.value = p;
        slider.dispatchEvent(new Event('input'));
        values.push(Number(field.value));
      }
      return { shown, values };
    }, patch, pin, patch !== picked);
    picked = patch;
    assert.equal(s.shown, shown, `${pin} shows its value as the patch gives it`);
    assert.equal(s.values[0], lo, `${pin} at the bottom`);
    assert.equal(s.values[s.values.length - 1], hi, `${pin} at the top`);
    assert.ok(second(s.values[1]), `${pin} one step up: ${s.values[1]}`);
    for (let p = 1; p < s.values.length; ++p)
      assert.ok(s.values[p] > s.values[p - 1], `${pin}: each step moves the value (${s.values[p - 1]}, ${s.values[p]})`);
  }
});

test('a typed value reaches the engine as typed', async () => {
  // The pluck patch with a 2 s attack; 0.003 typed into the Attack field while an offline render is
  // suspended. The render is modhost's render of the patch with that change as an event at the clock
  // the worklet reports, bit for bit, and the slider stands where 0.003 s is.
  const spec = JSON.parse(readFileSync(join(patchDir, 'hahdsr_envelope_filter_pluck.json'), 'utf8'));
  spec.instances[1].pins['Attack (s)'] = 2;
  const text = JSON.stringify(spec);
  await page.evaluate((text) => window.playground.apply(text), text);
  const plain = await renderInPage(text);
  const typed = await page.evaluate(async (text) => {
    const pg = window.playground;
    const pin = pg.state.description.instances[1].pins.find((p) => p.name === 'Attack (s)');
    const field = document.getElementById(`value-1-${pin.index}`);
    const r = await pg.renderOffline(text, {
      at: 4096,
      during: () => {
        field.value = '0.003';
        field.dispatchEvent(new Event('change'));
        return pg.lastPin;
      },
    });
    const slider = document.getElementById(`pin-1-${pin.index}`);
    return { channels: r.channels.map((c) => Array.from(c)), applied: r.applied, shown: field.value,
             position: Number(slider.value) };
  }, text);
  assert.equal(typed.shown, '0.003');
  assert.ok(typed.position > 200 && typed.position < 300, `the slider stands at ${typed.position} of 1000`);
  spec.instances[1].events = [{ clock: typed.applied.clock, pin: 'Attack (s)', value: 0.003 }];
  const file = join(work, 'typed.json');
  writeFileSync(file, JSON.stringify(spec));
  const want = modhostRender(file);
  assert.deepEqual(typed.channels.map((c) => Float32Array.from(c)), want, 'as modhost renders the change');
  assert.notDeepEqual(plain.channels.map((c) => Float32Array.from(c)), want, 'which changes the output');
});

test('the patch menu lists the example patches; names show trimmed in menus and titles', async () => {
  const listed = await page.$$eval('#patch-list option', (os) => os.map((o) => o.value));
  assert.deepEqual(listed, patches, 'the example patches and nothing else (no index.json)');
  for (const name of patches) {
    const shown = await page.evaluate(async (name) => {
      await window.playground.pickPatch(name);
      return {
        outputs: Array.from(document.querySelectorAll('#output-list option'), (o) => o.textContent),
        scope: document.getElementById('scope-label').textContent,
        labels: Array.from(document.querySelectorAll('.control label, .wired'), (l) => [l.textContent, l.title || '']),
      };
    }, name);
    for (const text of [...shown.outputs, shown.scope, ...shown.labels.flat()])
      assert.ok(!/^\s|\s$|\.\s/.test(text), `${name}: "${text}" is shown untrimmed`);
    if (name === 'multi_filter_lp_sweep.json') assert.deepEqual([shown.outputs[0], shown.scope], ['filter.Output', 'filter.Output']);
  }
});

test('an engine that fails to load is reported, not waited for', async () => {
  const r = await page.evaluate(async () => {
    const pg = window.playground;
    const good = pg.state.wasm;
    pg.state.wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 99]).buffer;   // a broken module
    try {
      const failed = pg.renderOffline(pg.state.text).then(() => 'rendered', (e) => e.message);
      return await Promise.race([failed, new Promise((resolve) => setTimeout(() => resolve('still waiting'), 10000))]);
    } finally {
      pg.state.wasm = good;
    }
  });
  assert.match(r, /^the engine did not load: /);
});

test('screenshot and cost per sample', { skip: !process.env.SCREENSHOT && !process.env.BENCH }, async () => {
  if (process.env.SCREENSHOT) {
    await page.evaluate((n) => window.playground.pickPatch(n), 'hahdsr_envelope_filter_pluck.json');
    await page.screenshot({ path: process.env.SCREENSHOT });
  }
  if (process.env.BENCH) {
    for (const name of ['multi_filter_lp_sweep.json', 'chorus_driver_six_phases.json']) {
      const text = readFileSync(join(patchDir, name), 'utf8');
      let best = Infinity;   // the fastest of five: the machine may be shared
      for (let k = 0; k < 5; ++k)
        best = Math.min(best, (await page.evaluate((text) => window.playground.bench(text, 44100 * 20), text)).nsPerSample);
      console.log(`# ${name}: ${best.toFixed(1)} ns per sample in the browser (882000 frames, fastest of 5)`);
    }
  }
});
