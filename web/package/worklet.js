// The AudioWorklet processor of chirpel's streaming voice (index.js, playVoice). It runs its own
// instance of the core, made from the compiled module the main thread hands over, shared by every
// voice of this audio context; each block comes straight from the voice, no whole render first.
import createChirpelCore from './chirpel-core.mjs';
import { Core } from './core.js';

let shared = null;

function coreFor(module) {
  if (!shared) {
    const options = {
      // The glue would otherwise work out the .wasm's URL, and a worklet has no URL class.
      locateFile: (path) => path,
      instantiateWasm(imports, receive) {
        const instance = new WebAssembly.Instance(module, imports);
        receive(instance, module);
        return instance.exports;
      },
    };
    createChirpelCore(options);
    shared = new Core(options);
  }
  return shared;
}

export class ChirpelVoiceProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, code, seed, normalize } = options.processorOptions;
    const core = coreFor(module);
    // The level and length of the finished render: the whole sound is run once more, without
    // storing it, so the voice sounds as its WAV does.
    const finished = normalize ? core.scale(code, { seed }) : null;
    this.gain = finished ? finished.scale : 1;
    this.left = finished ? finished.trimmed : Infinity;
    this.voice = core.voice(code, { seed });
    this.ended = false;
  }

  process(inputs, outputs) {
    const channel = outputs[0][0];
    if (this.ended) return false;
    const wanted = Math.min(channel.length, this.left);
    const written = this.voice.next(wanted, channel);
    this.left -= written;
    if (this.gain !== 1)
      for (let k = 0; k < written; ++k) channel[k] *= this.gain;
    channel.fill(0, written);
    if (written < channel.length || this.left === 0 || this.voice.done) {
      this.voice.free();
      this.ended = true;
      this.port.postMessage({ ended: true });
      return false;
    }
    return true;
  }
}

registerProcessor('chirpel-voice', ChirpelVoiceProcessor);
