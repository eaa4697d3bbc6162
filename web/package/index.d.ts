// Types of the chirpel package (index.js).

/** The rate of every render, in Hz. */
export const SAMPLE_RATE: 44100;
/** The length of a sound code, in characters. */
export const CODE_LENGTH: 132;
/** The preset families, as preset() takes them. */
export const PRESETS: readonly ['coin', 'laser', 'explosion', 'powerup', 'hit', 'jump', 'blip'];
export type PresetName = (typeof PRESETS)[number];
/** The URL of the AudioWorklet processor's module. */
export const WORKLET_URL: URL;

/** What every call throws on bad input: a code that is not one, an unknown name, a bad option. */
export class ChirpelError extends Error {
  readonly name: 'ChirpelError';
  /** The C interface's status (3: not a sound code, 4: unknown preset, 9: bad option, ...). */
  readonly status: number;
}

export interface InitOptions {
  /** The core's .wasm: its bytes, a compiled module, or its URL (default: beside this module). */
  wasm?: ArrayBuffer | ArrayBufferView | WebAssembly.Module | URL | string;
}

export interface RenderOptions {
  /** The seed of the noise's random source, 0 to 2^32 - 1 (default 1, as chirpel-cli's). */
  seed?: number;
}

/**
 * Field names as chirpel-cli and the window write them (waveType, lpfFreq) or as the C record does
 * (wave_type, lpf_freq): an array, or one comma-separated string.
 */
export type Locks = readonly string[] | string;

export interface RandomOptions {
  /** Fields kept from keep. */
  locks?: Locks;
  /** The code whose locked fields every draw keeps; needed with locks. */
  keep?: string;
}
export interface MutateOptions {
  /** Fields kept from the input. */
  locks?: Locks;
}
export interface Count {
  /** How many draws, one after another from the seed's random source, as chirpel-cli --count. */
  count: number;
}

/** Loads the WebAssembly core; every other call needs it done. Calling it again gives the same promise. */
export function init(options?: InitOptions): Promise<void>;
/** The core's version, the project's ("0.6.0"). */
export function version(): string;

/** The WAV file of a code, byte for byte what `chirpel-cli render --code CODE --seed SEED` writes. */
export function wav(code: string, options?: RenderOptions): Uint8Array;
/** The samples of that WAV file (44100 Hz, mono) as fractions of full scale. */
export function render(code: string, options?: RenderOptions): Float32Array;
/** The voice's own samples, neither trimmed nor scaled: what a streaming voice gives. */
export function renderRaw(code: string, options?: RenderOptions): Float32Array;
/** The factor from raw samples to the WAV's level, and how many raw samples the WAV keeps. */
export function renderScale(code: string, options?: RenderOptions): { scale: number; trimmed: number };

/** The minimal part of an AudioContext (or OfflineAudioContext) that renderBuffer needs. */
export interface BufferFactory {
  createBuffer(channels: number, length: number, sampleRate: number): AudioBuffer;
}
/** render() as a one-channel AudioBuffer of the context; the context resamples it as it plays. */
export function renderBuffer(code: string, context: BufferFactory, options?: RenderOptions): AudioBuffer;

/** A random sound's code, as `chirpel-cli random --seed SEED` prints it. */
export function random(seed: number, options?: RandomOptions): string;
export function random(seed: number, options: RandomOptions & Count): string[];
/** A sound of a preset family, as `chirpel-cli preset NAME --seed SEED` prints it. */
export function preset(name: PresetName | string, seed: number): string;
export function preset(name: PresetName | string, seed: number, options: Count): string[];
/** A variation of a sound, as `chirpel-cli mutate --code CODE --seed SEED` prints it. */
export function mutate(code: string, seed: number, options?: MutateOptions): string;
export function mutate(code: string, seed: number, options: MutateOptions & Count): string[];

/** A streaming voice on this thread: blocks of raw samples that together equal renderRaw(). */
export interface Voice {
  /** Up to n samples, fewer only once the sound has ended; into out when given (returns the count). */
  next(n: number): Float32Array;
  next(n: number, out: Float32Array): number;
  /** Whether the last sample has been given. */
  readonly done: boolean;
  /** Gives back the voice's memory; the voice cannot be used after. */
  free(): void;
}
export function createVoice(code: string, options?: RenderOptions): Voice;

export interface VoiceOptions extends RenderOptions {
  /** At the WAV's level and length (default), or the voice's raw samples to their end. */
  normalize?: boolean;
  /** Where the node is connected (default: the context's destination). */
  destination?: AudioNode;
}
/** Adds the processor's module to the context's audio worklet, once per context. */
export function registerWorklet(context: BaseAudioContext): Promise<void>;
/**
 * Plays a code through an AudioWorkletNode whose processor runs the voice block by block in the
 * audio thread. The context must run at 44100 Hz (new AudioContext({ sampleRate: 44100 })). The
 * node fires 'ended' when the sound is over.
 */
export function playVoice(context: BaseAudioContext, code: string, options?: VoiceOptions): Promise<AudioWorkletNode>;
