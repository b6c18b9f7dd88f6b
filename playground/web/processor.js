// The playground's AudioWorklet processor. The build puts engine.js (the emscripten glue, which
// defines createEngine) in front of this file, so that the worklet is one script.
//
// processorOptions: { wasm: the engine's bytes, patch: JSON text, finite: render the patch's frames
// and then silence }. Messages in: { type: 'pin', instance, pin, value } sets an unwired input at the
// next clock the engine computes. Messages out: 'ready' (or 'error'), 'pin-applied' with the clock the
// change took effect at, and 'log' with the status messages and sleep requests.

class PlaygroundProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.engine = null;
    this.quanta = 0;
    this.port.onmessage = (e) => this.onMessage(e.data);
    const failed = (e) => this.port.postMessage({ type: 'error', message: `the engine did not load: ${e.message || e}` });
    createEngine({
      // Compiled here, synchronously, from the bytes the page fetched: the worklet cannot fetch. The
      // glue only logs an exception thrown here and then waits, so the page is told from here.
      instantiateWasm(imports, receive) {
        try {
          const module = new WebAssembly.Module(o.wasm);
          const instance = new WebAssembly.Instance(module, imports);
          receive(instance, module);
          return instance.exports;
        } catch (e) {
          failed(e);
          throw e;
        }
      },
      print() {},
      printErr() {},
    }).then((m) => {
      const bytes = m.lengthBytesUTF8(o.patch) + 1;
      const ptr = m._malloc(bytes);
      m.stringToUTF8(o.patch, ptr, bytes);
      const failed = m._pg_load(ptr, o.finite ? 1 : 0);
      m._free(ptr);
      if (failed) {
        this.port.postMessage({ type: 'error', message: m.UTF8ToString(m._pg_error()) });
        return;
      }
      this.engine = m;
      this.channels = m._pg_output_count();
      this.port.postMessage({ type: 'ready', channels: this.channels, allocations: m._pg_allocations() });
    }).catch(failed);
  }

  onMessage(msg) {
    const m = this.engine;
    if (!m) return;
    if (msg.type === 'pin') {
      const at = m._pg_set_pin(msg.instance, msg.pin, m._pg_render_clock(), msg.value);
      this.port.postMessage({ type: 'pin-applied', id: msg.id, clock: at,
                              error: at < 0 ? m.UTF8ToString(m._pg_error()) : null });
    } else if (msg.type === 'stats') {
      this.flushLog();
      this.port.postMessage({ type: 'stats', id: msg.id, clock: m._pg_clock(), allocations: m._pg_allocations(),
                              pluginAllocations: m._pg_nothrow_allocations() });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const m = this.engine;
    if (!m || out.length === 0) return true;
    const frames = out[0].length;
    m._pg_render(frames);
    const heap = m.HEAPF32;
    for (let c = 0; c < out.length && c < this.channels; ++c) {
      const at = m._pg_output(c) >> 2;
      out[c].set(heap.subarray(at, at + frames));
    }
    if (++this.quanta % 16 === 0) this.flushLog();
    return true;
  }

  flushLog() {
    const m = this.engine;
    const text = m.UTF8ToString(m._pg_take_log());
    if (text) this.port.postMessage({ type: 'log', text, clock: m._pg_clock() });
  }
}

registerProcessor('playground', PlaygroundProcessor);
