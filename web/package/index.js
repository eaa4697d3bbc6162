// chirpel: the synthesizer of the Chirpel desktop tool, the same C++ compiled to WebAssembly, for
// web pages and games. `await init()` once, then every call is synchronous.
import createChirpelCore from './chirpel-core.mjs';
import { ChirpelError, Core, PRESETS, SAMPLE_RATE, CODE_LENGTH } from './core.js';

export { ChirpelError, PRESETS, SAMPLE_RATE, CODE_LENGTH };

let core = null;
let loading = null;
let wasmModule = null;

const isNode = typeof process === 'object' && typeof process.versions === 'object' &&
  typeof process.versions.node === 'string';

// The module's bytes or compiled module: what the caller gave, else the file beside this one,
// fetched in a browser and read from disk under Node.
async function compiledModule(wasm) {
  if (wasm instanceof WebAssembly.Module) return wasm;
  if (wasm instanceof ArrayBuffer || ArrayBuffer.isView(wasm)) return WebAssembly.compile(wasm);
  const url = wasm !== undefined ? new URL(String(wasm), import.meta.url)
                                 : new URL('./chirpel-core.wasm', import.meta.url);
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import(/* webpackIgnore: true */ 'node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url, { credentials: 'same-origin' });
  if (!response.ok) throw new ChirpelError(`cannot load ${url}: HTTP ${response.status}`, 11);
  if (typeof WebAssembly.compileStreaming === 'function' &&
      response.headers.get('content-type') === 'application/wasm')
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

// An instance of the core over a compiled module, made synchronously once the module is compiled.
export function instantiate(module) {
  const options = {
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(module, imports);
      receive(instance, module);
      return instance.exports;
    },
  };
  createChirpelCore(options);
  return new Core(options);
}

export function init(options = {}) {
  if (!loading) {
    loading = compiledModule(options.wasm).then((module) => {
      wasmModule = module;
      core = instantiate(module);
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

function ready() {
  if (!core) throw new ChirpelError('chirpel is not loaded yet: await init() first', 7);
  return core;
}

export function version() {
  return ready().version();
}

export function wav(code, options) {
  return ready().wav(code, options);
}

export function render(code, options) {
  return ready().render(code, options);
}

export function renderRaw(code, options) {
  return ready().renderRaw(code, options);
}

export function renderScale(code, options) {
  return ready().scale(code, options);
}

export function renderBuffer(code, context, options) {
  const samples = ready().render(code, options);
  const buffer = context.createBuffer(1, Math.max(1, samples.length), SAMPLE_RATE);
  buffer.copyToChannel(samples, 0);
  return buffer;
}

function one(codes, options) {
  return options && options.count !== undefined ? codes : codes[0];
}

export function random(seed, options = {}) {
  return one(ready().random(seed, options), options);
}

export function preset(name, seed, options = {}) {
  return one(ready().preset(name, seed, options), options);
}

export function mutate(code, seed, options = {}) {
  return one(ready().mutate(code, seed, options), options);
}

export function createVoice(code, options) {
  return ready().voice(code, options);
}

// The AudioWorklet processor's module, registered once per context.
const registered = new WeakMap();
export const WORKLET_URL = new URL('./worklet.js', import.meta.url);

export function registerWorklet(context) {
  if (!registered.has(context)) {
    const adding = context.audioWorklet.addModule(WORKLET_URL);
    adding.catch(() => registered.delete(context));
    registered.set(context, adding);
  }
  return registered.get(context);
}

// A node that plays the sound as its voice generates it, in the context's audio thread, at the
// level of the finished render (normalize: false gives the voice's raw samples). It ends itself
// and fires 'ended' (through its port's message) when the sound is over.
export async function playVoice(context, code, options = {}) {
  ready().putCode(code);
  // The voice gives samples at its own rate, and a worklet's output is at the context's.
  if (context.sampleRate !== SAMPLE_RATE)
    throw new ChirpelError(`playVoice needs a context at ${SAMPLE_RATE} Hz, not ${context.sampleRate}: ` +
      `new AudioContext({ sampleRate: ${SAMPLE_RATE} }), or renderBuffer() for any context`, 9);
  await registerWorklet(context);
  const node = new AudioWorkletNode(context, 'chirpel-voice', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [1],
    processorOptions: {
      module: wasmModule,
      code,
      seed: options.seed ?? 1,
      normalize: options.normalize ?? true,
    },
  });
  node.port.onmessage = (event) => {
    if (event.data && event.data.ended) node.dispatchEvent(new Event('ended'));
  };
  node.connect(options.destination ?? context.destination);
  return node;
}
