// A render's time in WebAssembly (the npm package under Node) against the same render natively
// (libchirpel, bench/web_render_native.c), for sounds of the seven presets: the best of several
// runs of each, and the ratio of the totals. The aim is within twice the native time. The native
// render runs twice: as it runs on this processor (the fused FMA and AVX2 sub-steps where there
// are), and with glibc told to hide those, so on the plain sub-steps that WebAssembly runs too.
//   node web_render_bench.mjs PACKAGE_DIR WEB_RENDER_NATIVE [SEEDS] [REPEATS]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const [packageDir, native, seeds = '5', repeats = '20'] = process.argv.slice(2);
const chirpel = await import(pathToFileURL(resolve(packageDir, 'index.js')));
await chirpel.init();

const sounds = [];
for (const family of chirpel.PRESETS)
  for (let seed = 1; seed <= Number(seeds); ++seed) sounds.push({ family, code: chirpel.preset(family, seed) });
const scratch = mkdtempSync(join(tmpdir(), 'chirpel-web-bench-'));
const list = join(scratch, 'codes.txt');
writeFileSync(list, sounds.map((s) => s.code).join('\n') + '\n');
const nativeRun = (env) => execFileSync(native, [list, repeats], { encoding: 'utf8', env: { ...process.env, ...env } })
  .trim().split('\n').map(Number);
const nativeNs = nativeRun({});
const plainNs = nativeRun({ GLIBC_TUNABLES: 'glibc.cpu.hwcaps=-AVX2,-FMA' });
rmSync(scratch, { recursive: true, force: true });

// One round first, so that the engine has compiled the module's hot functions at its top tier
// (V8 starts a module on a quick baseline compiler) before anything is timed.
for (const { code } of sounds) chirpel.wav(code);
const wasmNs = sounds.map(({ code }) => {
  let best = Infinity;
  for (let r = 0; r < Number(repeats); ++r) {
    const start = performance.now();
    chirpel.wav(code);
    best = Math.min(best, (performance.now() - start) * 1e6);
  }
  return best;
});

const ms = (ns) => (ns / 1e6).toFixed(3).padStart(9);
console.log(`render to WAV, best of ${repeats}, ${seeds} sounds per preset`);
console.log('preset       wasm ms  native ms   ratio   plain ms   ratio');
const sum = (times, family) => times.reduce((t, ns, i) => (!family || sounds[i].family === family ? t + ns : t), 0);
const ratio = (a, b) => (a / b).toFixed(2).padStart(6);
for (const family of [...chirpel.PRESETS, null]) {
  const [w, n, p] = [sum(wasmNs, family), sum(nativeNs, family), sum(plainNs, family)];
  console.log(`${(family ?? 'all').padEnd(10)} ${ms(w)}  ${ms(n)}  ${ratio(w, n)}  ${ms(p)}  ${ratio(w, p)}`);
}
console.log(`WebAssembly / native: ${ratio(sum(wasmNs), sum(nativeNs)).trim()}x (aim: within 2x); ` +
  `/ native plain sub-steps: ${ratio(sum(wasmNs), sum(plainNs)).trim()}x`);
