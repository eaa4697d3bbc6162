// The npm package as a project gets it: installed from its tarball (package_test.mjs), imported by
// name, run under Node's test runner. CHIRPEL_CLI is the desktop's chirpel-cli to compare with,
// TSC the TypeScript compiler that checks a consumer against the package's types.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import * as chirpel from 'chirpel';

const cli = process.env.CHIRPEL_CLI;
const scratch = mkdtempSync(join(tmpdir(), 'chirpel-package-'));
const cliOut = (...args) => execFileSync(cli, args, { encoding: 'utf8' }).trim();
const lines = (text) => text.split('\n');
const cliWav = (code, seed) => {
  const file = join(scratch, `${seed}.wav`);
  execFileSync(cli, ['render', '--code', code, '--seed', `${seed}`, '-o', file, '-q']);
  return new Uint8Array(readFileSync(file));
};

await chirpel.init();
const codes = [chirpel.preset('coin', 1), chirpel.preset('explosion', 2), chirpel.random(3)];

test('a call before init is refused in words', () => {
  const script = "import('chirpel').then((c) => { try { c.wav(c.preset('coin', 1)); } " +
    "catch (e) { console.log(e.name + ': ' + e.message); } })";
  assert.match(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }),
    /ChirpelError: .*await init\(\)/);
});

test('wav gives the bytes chirpel-cli writes, for codes and seeds', () => {
  assert.equal(chirpel.version(), cliOut('--version').split(/\s+/).pop());
  for (const code of codes)
    for (const seed of [1, 9, 4294967295]) assert.deepEqual(chirpel.wav(code, { seed }), cliWav(code, seed));
});

test('render and renderBuffer hold the samples of that WAV', () => {
  const code = codes[1];
  const bytes = chirpel.wav(code, { seed: 5 });
  const at = Buffer.from(bytes).indexOf('data') + 8;
  const data = new DataView(bytes.buffer, at);
  const samples = chirpel.render(code, { seed: 5 });
  assert.equal(samples.length, (bytes.length - at) / 2);
  samples.forEach((s, k) => assert.equal(s, data.getInt16(2 * k, true) / 32768));
  const made = [];
  const context = {
    createBuffer(channels, length, rate) {
      const buffer = { channels, length, rate, data: new Float32Array(length),
        copyToChannel(from, channel) { assert.equal(channel, 0); this.data.set(from); } };
      made.push(buffer);
      return buffer;
    },
  };
  const buffer = chirpel.renderBuffer(code, context, { seed: 5 });
  assert.deepEqual([buffer.channels, buffer.length, buffer.rate], [1, samples.length, 44100]);
  assert.deepEqual(buffer.data, samples);
});

test('a voice in blocks of any size equals the whole raw render, then ends', () => {
  for (const code of codes) {
    const whole = chirpel.renderRaw(code, { seed: 2 });
    const voice = chirpel.createVoice(code, { seed: 2 });
    const parts = [];
    const sizes = [1, 127, 128, 1000, 4096, 3];
    for (let i = 0; !voice.done; ++i) parts.push(voice.next(sizes[i % sizes.length]));
    assert.equal(voice.next(128).length, 0);
    voice.free();
    const streamed = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (streamed.set(p, at), at + p.length), 0);
    assert.deepEqual(streamed, whole);
    const { scale, trimmed } = chirpel.renderScale(code, { seed: 2 });
    assert.equal(trimmed, chirpel.render(code, { seed: 2 }).length);
    assert.ok(scale > 0);
  }
});

test('the AudioWorklet processor plays the voice at the WAV level and length', async () => {
  let Processor = null;
  globalThis.AudioWorkletProcessor = class { constructor() { this.port = { postMessage: (m) => (this.posted = m) }; } };
  globalThis.registerProcessor = (name, processor) => {
    assert.equal(name, 'chirpel-voice');
    Processor = processor;
  };
  await import('chirpel/worklet');
  const module = await WebAssembly.compile(readFileSync(fileURLToPath(import.meta.resolve('chirpel/chirpel-core.wasm'))));
  for (const normalize of [true, false]) {
    const code = codes[0];
    const node = new Processor({ processorOptions: { module, code, seed: 4, normalize } });
    const played = [];
    let going = true;
    while (going) {
      const block = new Float32Array(128);
      going = node.process([], [[block]]);
      played.push(...block);
    }
    assert.deepEqual(node.posted, { ended: true });
    const expected = normalize ? chirpel.render(code, { seed: 4 }) : chirpel.renderRaw(code, { seed: 4 });
    assert.ok(played.length >= expected.length && played.length < expected.length + 128);
    assert.ok(played.slice(expected.length).every((s) => s === 0));
    // Normalized, the voice's floats are what the WAV rounds to 16 bits.
    expected.forEach((s, k) => assert.ok(Math.abs(played[k] - s) <= (normalize ? 1 / 32768 : 0), `sample ${k}`));
  }
});

test('random, preset and mutate draw what chirpel-cli draws, with locks', () => {
  const keep = codes[1];
  const locks = ['waveType', 'attack', 'lpf_freq'];
  assert.deepEqual(chirpel.random(11, { count: 5 }), lines(cliOut('random', '--seed', '11', '--count', '5')));
  assert.deepEqual(chirpel.random(11, { count: 3, locks, keep }),
    lines(cliOut('random', '--seed', '11', '--count', '3', '--lock', 'waveType,attack,lpfFreq', '--base-code', keep)));
  assert.equal(chirpel.random(12, { locks: 'waveType, attack', keep }),
    cliOut('random', '--seed', '12', '--lock', 'waveType,attack', '--base-code', keep));
  for (const name of chirpel.PRESETS)
    assert.deepEqual(chirpel.preset(name.toUpperCase(), 8, { count: 2 }), lines(cliOut('preset', name, '--seed', '8', '--count', '2')));
  assert.deepEqual(chirpel.mutate(keep, 3, { count: 4 }), lines(cliOut('mutate', '--code', keep, '--seed', '3', '--count', '4')));
  assert.deepEqual(chirpel.mutate(keep, 3, { count: 4, locks }),
    lines(cliOut('mutate', '--code', keep, '--seed', '3', '--count', '4', '--lock', 'waveType,attack,lpfFreq')));
});

test('bad input throws a ChirpelError and the module goes on working', () => {
  const refused = (call, status, pattern) =>
    assert.throws(call, (e) => e instanceof chirpel.ChirpelError && e.status === status && pattern.test(e.message));
  const good = codes[0];
  refused(() => chirpel.wav('nonsense'), 3, /not a sound code/);
  refused(() => chirpel.wav('!'.repeat(132)), 3, /not a sound code/);
  refused(() => chirpel.render(good.slice(0, -2) + '~~'), 3, /not a sound code/);
  refused(() => chirpel.render(42), 3, /string/);
  refused(() => chirpel.mutate('é'.repeat(132), 1), 3, /not a sound code/);
  refused(() => chirpel.preset('thud', 1), 4, /no preset named thud/);
  refused(() => chirpel.random(1, { locks: ['bogus'], keep: good }), 9, /bogus/);
  refused(() => chirpel.random(1, { locks: ['attack'] }), 9, /keep/);
  refused(() => chirpel.random(-1), 9, /seed/);
  refused(() => chirpel.wav(good, { seed: 1.5 }), 9, /seed/);
  refused(() => chirpel.random(1, { count: 0 }), 9, /count/);
  assert.deepEqual(chirpel.wav(good), cliWav(good, 1));
});

test('the types describe the package to a TypeScript consumer', () => {
  const project = mkdtempSync(join(process.cwd(), 'consumer-'));
  writeFileSync(join(project, 'consumer.ts'), `
import { init, render, renderBuffer, wav, random, preset, mutate, createVoice, playVoice,
         ChirpelError, PRESETS, SAMPLE_RATE } from 'chirpel';
export async function load(context: AudioContext): Promise<AudioBuffer[]> {
  await init();
  const one: string = random(1, { locks: ['waveType'], keep: preset('coin', 2) });
  const many: string[] = mutate(one, 3, { count: 4, locks: 'attack' });
  const samples: Float32Array = render(many[0], { seed: 9 });
  const bytes: Uint8Array = wav(one);
  const voice = createVoice(one);
  const block: Float32Array = voice.next(128);
  voice.free();
  const node: AudioWorkletNode = await playVoice(context, one, { normalize: false });
  node.disconnect();
  try { preset('thud', 1); } catch (e) { if (e instanceof ChirpelError) console.log(e.status); }
  console.log(samples.length + bytes.length + block.length + SAMPLE_RATE, PRESETS[0]);
  return PRESETS.map((name) => renderBuffer(preset(name, 1), context));
}
`);
  writeFileSync(join(project, 'wrong.ts'), `import { render } from 'chirpel';\nconst n: number = render(1);\n`);
  const tsc = (file) => execFileSync(process.execPath, [process.env.TSC, '--noEmit', '--strict',
    '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022',
    '--lib', 'es2022,dom', join(project, file)], { encoding: 'utf8', stdio: 'pipe' });
  tsc('consumer.ts');
  assert.throws(() => tsc('wrong.ts'), (e) => /TS2322|TS2345/.test(e.stdout));
});
