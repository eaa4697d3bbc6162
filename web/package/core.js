// The package's calls over one instance of the WebAssembly core (chirpel-core.mjs, the C interface
// of include/chirpel/chirpel.h). Shared by the main thread's module (index.js) and the AudioWorklet
// processor (worklet.js), each of which owns its own instance.

export const SAMPLE_RATE = 44100;
export const CODE_LENGTH = 132;
export const PRESETS = Object.freeze(['coin', 'laser', 'explosion', 'powerup', 'hit', 'jump', 'blip']);

// chirpel_sound: a size member and 26 four-byte fields.
const SOUND_SIZE = 108;
const MAX_COUNT = 100000;
const NOT_A_CODE = 3;
const BAD_OPTION = 9;

export class ChirpelError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ChirpelError';
    this.status = status;
  }
}

function seedOf(options) {
  const seed = options && options.seed !== undefined ? options.seed : 1;
  if (!Number.isInteger(seed) || seed < 0 || seed > 0xffffffff)
    throw new ChirpelError(`seed must be an integer from 0 to 4294967295, not ${seed}`, BAD_OPTION);
  return seed >>> 0;
}

function countOf(count) {
  if (!Number.isInteger(count) || count < 1 || count > MAX_COUNT)
    throw new ChirpelError(`count must be an integer from 1 to ${MAX_COUNT}, not ${count}`, BAD_OPTION);
  return count;
}

// Lock names as chirpel_sound spells them (wave_type) or as chirpel-cli and the window do
// (waveType); an array or one comma-separated string.
function lockNames(locks) {
  const list = typeof locks === 'string' ? locks.split(',') : Array.from(locks);
  return list.map((name) => String(name).trim().replace(/[A-Z]/g, (c) => '_' + c.toLowerCase()));
}

export class Core {
  constructor(module) {
    this.m = module;
    // One scratch area for the calls' small arguments, kept for the instance's life.
    this.scratch = module._malloc(1024);
    this.sound = this.scratch;            // a chirpel_sound
    this.text = this.scratch + 128;       // a code or a list of names, NUL-terminated
    this.word = this.scratch + 128 + 640; // out-parameters, four bytes each
  }

  u8() {
    return this.m.HEAPU8;
  }

  u32() {
    return this.m.HEAPU32;
  }

  cString(pointer) {
    const bytes = this.u8();
    let end = pointer;
    while (bytes[end]) ++end;
    let text = '';
    for (let i = pointer; i < end; ++i) text += String.fromCharCode(bytes[i]);
    return text;
  }

  check(status, what) {
    if (status !== 0)
      throw new ChirpelError(`${what}: ${this.cString(this.m._chirpel_strerror(status))}`, status);
  }

  version() {
    return this.cString(this.m._chirpel_version());
  }

  // Copies text into the scratch area as a NUL-terminated string of its char codes; a code is
  // ASCII, and anything wider cannot be one, so it is cut to a byte that fails the check.
  putText(text, limit) {
    const bytes = this.u8();
    const n = Math.min(text.length, limit);
    for (let i = 0; i < n; ++i) {
      const c = text.charCodeAt(i);
      bytes[this.text + i] = c < 128 ? c : 0x80;
    }
    bytes[this.text + n] = 0;
    return n;
  }

  // The record of a well-formed code, in the scratch record; anything else throws.
  putCode(code, at = this.sound) {
    if (typeof code !== 'string')
      throw new ChirpelError(`a sound code is a string of ${CODE_LENGTH} characters, not ${typeof code}`, NOT_A_CODE);
    const text = code.trim();
    if (text.length !== CODE_LENGTH)
      throw new ChirpelError(`not a sound code: ${text.length} characters, not ${CODE_LENGTH}`, NOT_A_CODE);
    this.putText(text, CODE_LENGTH);
    this.u32()[at >> 2] = SOUND_SIZE;
    this.check(this.m._chirpel_decode_strict(this.text, CODE_LENGTH, at), 'not a sound code');
    return at;
  }

  codeAt(record) {
    this.check(this.m._chirpel_encode(record, this.text, 640, this.word), 'encode');
    return this.cString(this.text);
  }

  lockMask(locks) {
    if (locks === undefined || locks === null) return 0;
    const names = lockNames(locks);
    if (names.length === 0) return 0;
    const list = names.join(',');
    if (list.length > 600) throw new ChirpelError('too many lock names', BAD_OPTION);
    this.putText(list, 600);
    const status = this.m._chirpel_lock_mask(this.text, this.word);
    if (status === BAD_OPTION)
      throw new ChirpelError(`not a lockable field among: ${names.join(', ')}`, status);
    this.check(status, 'locks');
    return this.u32()[this.word >> 2];
  }

  // count records drawn by draw(out), as codes.
  drawCodes(count, draw) {
    const out = this.m._malloc(count * SOUND_SIZE);
    if (!out) throw new ChirpelError('out of memory', 6);
    try {
      this.u32()[out >> 2] = SOUND_SIZE;
      this.check(draw(out), 'draw');
      const codes = new Array(count);
      for (let i = 0; i < count; ++i) codes[i] = this.codeAt(out + i * SOUND_SIZE);
      return codes;
    } finally {
      this.m._free(out);
    }
  }

  random(seed, options = {}) {
    const s = seedOf({ seed });
    const count = countOf(options.count ?? 1);
    const mask = this.lockMask(options.locks);
    if (mask === 0) return this.drawCodes(count, (out) => this.m._chirpel_random(s, out, count));
    if (options.keep === undefined)
      throw new ChirpelError('locks need keep: the code whose locked fields are kept', BAD_OPTION);
    const keep = this.putCode(options.keep);
    return this.drawCodes(count, (out) => this.m._chirpel_random_locked(s, keep, mask, out, count));
  }

  preset(name, seed, options = {}) {
    const s = seedOf({ seed });
    const count = countOf(options.count ?? 1);
    const family = String(name).toLowerCase();
    if (!PRESETS.includes(family))
      throw new ChirpelError(`no preset named ${name}: one of ${PRESETS.join(', ')}`, 4);
    this.putText(family, 600);
    return this.drawCodes(count, (out) => this.m._chirpel_preset(this.text, s, out, count));
  }

  mutate(code, seed, options = {}) {
    const s = seedOf({ seed });
    const count = countOf(options.count ?? 1);
    const mask = this.lockMask(options.locks);
    const input = this.putCode(code);
    return this.drawCodes(count, (out) => this.m._chirpel_mutate_locked(input, s, mask, out, count));
  }

  wav(code, options) {
    const seed = seedOf(options);
    const record = this.putCode(code);
    const out = this.word;
    const size = this.word + 4;
    this.check(this.m._chirpel_render_wav_alloc(record, seed, out, size), 'render');
    const pointer = this.u32()[out >> 2];
    const bytes = this.u8().slice(pointer, pointer + this.u32()[size >> 2]);
    this.m._chirpel_free(pointer);
    return bytes;
  }

  // The WAV image's samples as fractions of full scale: what a player of the file plays.
  render(code, options) {
    const bytes = this.wav(code, options);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 12;
    while (at + 8 <= bytes.length) {
      const id = String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
      const size = view.getUint32(at + 4, true);
      if (id === 'data') {
        const samples = new Float32Array(size >> 1);
        for (let k = 0; k < samples.length; ++k) samples[k] = view.getInt16(at + 8 + 2 * k, true) / 32768;
        return samples;
      }
      at += 8 + size + (size & 1);
    }
    throw new ChirpelError('render: the image holds no data chunk', 7);
  }

  // The voice's own samples, neither trimmed nor scaled: what a streaming voice gives.
  renderRaw(code, options) {
    const seed = seedOf(options);
    const record = this.putCode(code);
    const sized = this.m._chirpel_render_into(record, seed, 0, 0, this.word);
    if (sized !== 2) this.check(sized, 'render');
    const count = this.u32()[this.word >> 2];
    const out = this.m._malloc(Math.max(4, 4 * count));
    try {
      this.check(this.m._chirpel_render_into(record, seed, out, count, this.word), 'render');
      return this.m.HEAPF32.slice(out >> 2, (out >> 2) + count);
    } finally {
      this.m._free(out);
    }
  }

  // The factor that brings raw samples to the image's level, and how many the image keeps.
  scale(code, options) {
    const seed = seedOf(options);
    const record = this.putCode(code);
    this.check(this.m._chirpel_render_scale(record, seed, this.word, this.word + 4), 'render');
    return { scale: this.m.HEAPF32[this.word >> 2], trimmed: this.u32()[(this.word + 4) >> 2] };
  }

  voice(code, options) {
    return new Voice(this, code, seedOf(options));
  }
}

// A streaming voice in this instance: blocks of raw samples, one after another equal to renderRaw.
export class Voice {
  constructor(core, code, seed) {
    this.core = core;
    const record = core.putCode(code);
    core.check(core.m._chirpel_voice_start(record, seed, core.word), 'voice');
    this.pointer = core.u32()[core.word >> 2];
    this.block = 0;
    this.capacity = 0;
  }

  // Up to n samples into a new array, or into out (a Float32Array) when given; returns the
  // samples written, fewer than asked only once the sound has ended.
  next(n, out) {
    if (!this.pointer) throw new ChirpelError('the voice has been freed', 1);
    const m = this.core.m;
    if (n > this.capacity) {
      if (this.block) m._free(this.block);
      this.block = m._malloc(4 * n);
      this.capacity = n;
    }
    this.core.check(m._chirpel_voice_next(this.pointer, this.block, n, this.core.word), 'voice');
    const written = this.core.u32()[this.core.word >> 2];
    const samples = m.HEAPF32.subarray(this.block >> 2, (this.block >> 2) + written);
    if (out) {
      out.set(samples);
      return written;
    }
    return samples.slice();
  }

  get done() {
    const m = this.core.m;
    this.core.check(m._chirpel_voice_done(this.pointer, this.core.word), 'voice');
    return this.core.u32()[this.core.word >> 2] !== 0;
  }

  free() {
    const m = this.core.m;
    if (this.pointer) m._chirpel_voice_free(this.pointer);
    if (this.block) m._free(this.block);
    this.pointer = 0;
    this.block = 0;
  }
}
