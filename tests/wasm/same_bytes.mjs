// The WebAssembly core gives the desktop's bytes: the default WAV of every golden code, and the
// codes that random, preset and mutate draw, locked and not, over ranges of seeds, with the WAVs of
// those drawn sounds. Every expected value comes from chirpel-cli run in this same test, and the
// golden tables' hashes are checked as well.
//   node same_bytes.mjs PACKAGE_DIR CHIRPEL_CLI GOLDEN.tsv...
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const [packageDir, cli, ...goldenTables] = process.argv.slice(2);
const chirpel = await import(pathToFileURL(resolve(packageDir, 'index.js')));
await chirpel.init();

const run = promisify(execFile);
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const scratch = mkdtempSync(join(tmpdir(), 'chirpel-same-bytes-'));
let failures = 0;
const counts = {};

function expect(kind, what, got, wanted) {
  counts[kind] = (counts[kind] ?? 0) + 1;
  if (got === wanted) return;
  if (++failures <= 20) console.error(`${kind}: ${what}\n  wasm:   ${got}\n  native: ${wanted}`);
}

// chirpel-cli's printed codes, many processes at a time.
async function cliCodes(jobs) {
  const results = new Array(jobs.length);
  let next = 0;
  async function worker() {
    while (next < jobs.length) {
      const i = next++;
      const { stdout } = await run(cli, jobs[i], { maxBuffer: 1 << 24 });
      results[i] = stdout.trim().split('\n');
    }
  }
  await Promise.all(Array.from({ length: 8 }, worker));
  return results;
}

// chirpel-cli's default WAVs of the codes, in one batch.
async function cliWavs(codes) {
  const folder = join(scratch, `wav-${Object.keys(counts).length}-${codes.length}`);
  const list = join(scratch, 'list.txt');
  writeFileSync(list, codes.map((code, i) => `${code}\tsound-${i}\n`).join(''));
  await run(cli, ['render', '--codes', list, '-o', `${folder}/`, '-q'], { maxBuffer: 1 << 24 });
  return codes.map((_, i) => sha(readFileSync(join(folder, `sound-${i}.wav`))));
}

async function sameWavs(kind, codes) {
  const native = await cliWavs(codes);
  codes.forEach((code, i) => expect(kind, code, sha(chirpel.wav(code)), native[i]));
}

try {
  // The golden codes: the table's hash, and chirpel-cli's.
  for (const table of goldenTables) {
    const rows = readFileSync(table, 'utf8').split('\n').filter((line) => line && !line.startsWith('#'))
      .map((line) => line.split('\t'));
    rows.forEach(([code, hash]) => expect('golden table', code, sha(chirpel.wav(code)), hash));
    await sameWavs('golden wav', rows.map(([code]) => code));
  }

  // Random sounds: two draws for each of 2000 seeds, and 200 seeds with locks.
  const randomSeeds = Array.from({ length: 2000 }, (_, i) => i + 1);
  const randoms = await cliCodes(randomSeeds.map((seed) => ['random', '--seed', `${seed}`, '--count', '2']));
  randomSeeds.forEach((seed, i) =>
    expect('random code', `seed ${seed}`, chirpel.random(seed, { count: 2 }).join(' '), randoms[i].join(' ')));
  const keep = randoms[0][0];
  const locks = ['waveType', 'attack', 'sustain', 'lpfFreq', 'superSample'];
  const lockedSeeds = randomSeeds.slice(0, 200);
  const locked = await cliCodes(lockedSeeds.map((seed) =>
    ['random', '--seed', `${seed}`, '--count', '2', '--lock', locks.join(','), '--base-code', keep]));
  lockedSeeds.forEach((seed, i) => expect('random locked code', `seed ${seed}`,
    chirpel.random(seed, { count: 2, locks, keep }).join(' '), locked[i].join(' ')));

  // Every preset family, 300 seeds each.
  const presetJobs = [];
  for (const family of chirpel.PRESETS)
    for (let seed = 1; seed <= 300; ++seed) presetJobs.push([family, seed]);
  const presets = await cliCodes(presetJobs.map(([family, seed]) => ['preset', family, '--seed', `${seed}`]));
  presetJobs.forEach(([family, seed], i) =>
    expect('preset code', `${family} ${seed}`, chirpel.preset(family, seed), presets[i][0]));

  // Mutations of a few sounds, 300 seeds each, with locks and without.
  const mutateJobs = [];
  for (const code of [randoms[1][0], presets[0][0], presets[700][0]])
    for (let seed = 1; seed <= 300; ++seed)
      for (const lock of [null, locks]) mutateJobs.push([code, seed, lock]);
  const mutations = await cliCodes(mutateJobs.map(([code, seed, lock]) =>
    ['mutate', '--code', code, '--seed', `${seed}`, '--count', '2', ...(lock ? ['--lock', lock.join(',')] : [])]));
  mutateJobs.forEach(([code, seed, lock], i) => expect(lock ? 'mutate locked code' : 'mutate code',
    `${code} seed ${seed}`, chirpel.mutate(code, seed, { count: 2, locks: lock ?? undefined }).join(' '),
    mutations[i].join(' ')));

  // The WAVs of what was drawn: the random sounds of every seed, every preset draw, and some
  // mutations.
  await sameWavs('random wav', randoms.flat());
  await sameWavs('preset wav', presets.map((codes) => codes[0]));
  await sameWavs('mutate wav', mutations.slice(0, 600).flat());
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

for (const [kind, n] of Object.entries(counts)) console.log(`${kind}: ${n} checked`);
if (failures) {
  console.error(`${failures} differ`);
  process.exit(1);
}
console.log('all the same bytes');
