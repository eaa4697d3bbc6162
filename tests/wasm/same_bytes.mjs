// The WebAssembly core gives the desktop's bytes, under Node and in Chromium: the default WAV of
// every golden code, and the codes that random, preset and mutate draw, locked and not, over
// ranges of seeds, with the WAVs of those drawn sounds. Every expected value comes from chirpel-cli
// run in this same test, and the golden tables' hashes are checked as well.
//   node same_bytes.mjs PACKAGE_DIR CHIRPEL_CLI PLAYWRIGHT_CORE_DIR GOLDEN.tsv...
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { servePackage } from './serve.mjs';

const [packageDir, cli, playwrightDir, ...goldenTables] = process.argv.slice(2);
const chirpel = await import(pathToFileURL(resolve(packageDir, 'index.js')));
await chirpel.init();

// What is checked goes in batches through the same four calls, answered by the package under Node
// and by the same package in a page, which hashes its WAVs with the browser's own SHA-256.
function batchCalls(chirpel, sha) {
  return {
    wavs: async (codes) => Promise.all(codes.map((code) => sha(chirpel.wav(code)))),
    random: async (jobs) => jobs.map(([seed, options]) => chirpel.random(seed, options).join(' ')),
    preset: async (jobs) => jobs.map(([family, seed]) => chirpel.preset(family, seed)),
    mutate: async (jobs) => jobs.map(([code, seed, options]) => chirpel.mutate(code, seed, options).join(' ')),
  };
}

const server = await servePackage(packageDir, { '/': '<!doctype html><title>chirpel</title>' });
const { chromium } = await import(pathToFileURL(join(resolve(playwrightDir), 'index.mjs')));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const tab = await browser.newPage();
await tab.goto(`http://127.0.0.1:${server.address().port}/`);
await tab.evaluate(`(async () => {
  const chirpel = await import('/index.js');
  await chirpel.init();
  const sha = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  window.calls = (${batchCalls.toString()})(chirpel, sha);
})()`);
const builds = {
  node: batchCalls(chirpel, (bytes) => createHash('sha256').update(bytes).digest('hex')),
  chromium: Object.fromEntries(['wavs', 'random', 'preset', 'mutate'].map((call) =>
    [call, (jobs) => tab.evaluate(([call, jobs]) => window.calls[call](jobs), [call, jobs])])),
};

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

// Each build's answers to one batch, against the wanted ones, the build named in the kind.
async function expectBatch(kind, call, jobs, what, wanted) {
  for (const [build, calls] of Object.entries(builds)) {
    const got = await calls[call](jobs);
    jobs.forEach((job, i) => expect(`${kind} (${build})`, what(job), got[i], wanted[i]));
  }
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
  await expectBatch(kind, 'wavs', codes, (code) => code, await cliWavs(codes));
}

try {
  // The golden codes: the table's hash, and chirpel-cli's.
  for (const table of goldenTables) {
    const rows = readFileSync(table, 'utf8').split('\n').filter((line) => line && !line.startsWith('#'))
      .map((line) => line.split('\t'));
    await expectBatch('golden table', 'wavs', rows.map(([code]) => code), (code) => code,
                      rows.map(([, hash]) => hash));
    await sameWavs('golden wav', rows.map(([code]) => code));
  }

  // Random sounds: two draws for each of 2000 seeds, and 200 seeds with locks.
  const randomSeeds = Array.from({ length: 2000 }, (_, i) => i + 1);
  const randoms = await cliCodes(randomSeeds.map((seed) => ['random', '--seed', `${seed}`, '--count', '2']));
  await expectBatch('random code', 'random', randomSeeds.map((seed) => [seed, { count: 2 }]),
                    ([seed]) => `seed ${seed}`, randoms.map((codes) => codes.join(' ')));
  const keep = randoms[0][0];
  const locks = ['waveType', 'attack', 'sustain', 'lpfFreq', 'superSample'];
  const lockedSeeds = randomSeeds.slice(0, 200);
  const locked = await cliCodes(lockedSeeds.map((seed) =>
    ['random', '--seed', `${seed}`, '--count', '2', '--lock', locks.join(','), '--base-code', keep]));
  await expectBatch('random locked code', 'random', lockedSeeds.map((seed) => [seed, { count: 2, locks, keep }]),
                    ([seed]) => `seed ${seed}`, locked.map((codes) => codes.join(' ')));

  // Every preset family, 300 seeds each.
  const presetJobs = [];
  for (const family of chirpel.PRESETS)
    for (let seed = 1; seed <= 300; ++seed) presetJobs.push([family, seed]);
  const presets = await cliCodes(presetJobs.map(([family, seed]) => ['preset', family, '--seed', `${seed}`]));
  await expectBatch('preset code', 'preset', presetJobs, ([family, seed]) => `${family} ${seed}`,
                    presets.map((codes) => codes[0]));

  // Mutations of a few sounds, 300 seeds each, with locks and without.
  const mutateJobs = [];
  for (const code of [randoms[1][0], presets[0][0], presets[700][0]])
    for (let seed = 1; seed <= 300; ++seed)
      for (const lock of [null, locks]) mutateJobs.push([code, seed, lock]);
  const mutations = await cliCodes(mutateJobs.map(([code, seed, lock]) =>
    ['mutate', '--code', code, '--seed', `${seed}`, '--count', '2', ...(lock ? ['--lock', lock.join(',')] : [])]));
  const mutateCalls = mutateJobs.map(([code, seed, lock]) => [code, seed, { count: 2, locks: lock ?? undefined }]);
  await expectBatch('mutate code', 'mutate', mutateCalls, ([code, seed, options]) =>
    `${code} seed ${seed}${options.locks ? ' locked' : ''}`, mutations.map((codes) => codes.join(' ')));

  // The WAVs of what was drawn: the random sounds of every seed, every preset draw, and some
  // mutations.
  await sameWavs('random wav', randoms.flat());
  await sameWavs('preset wav', presets.map((codes) => codes[0]));
  await sameWavs('mutate wav', mutations.slice(0, 600).flat());
} finally {
  rmSync(scratch, { recursive: true, force: true });
  await browser.close();
  server.close();
}

for (const [kind, n] of Object.entries(counts)) console.log(`${kind}: ${n} checked`);
if (failures) {
  console.error(`${failures} differ`);
  process.exit(1);
}
console.log('all the same bytes');
