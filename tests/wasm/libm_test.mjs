// Every sine and power the voice takes has the same bits in the desktop build and the WebAssembly
// one, over the golden codes and thousands of drawn sounds (LibmCalls.cpp lists them). The C
// libraries' own sin differs between the two in the last place for some of these arguments, which
// is why the voice takes accurateSin; the test also shows how far the desktop's library is from it,
// and fails if a float the voice keeps would differ from the library's.
//   node libm_test.mjs NATIVE_LIBM_CALLS WASM_LIBM_CALLS.cjs CHIRPEL_CLI GOLDEN.tsv
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const [native, wasm, cli, golden] = process.argv.slice(2);
const run = promisify(execFile);
const big = { maxBuffer: 1 << 28 };
const scratch = mkdtempSync(join(tmpdir(), 'chirpel-libm-'));

async function draws(args) {
  return (await run(cli, args, big)).stdout.trim().split('\n');
}

function floatBits(hex) {
  const view = new DataView(new ArrayBuffer(8));
  view.setBigUint64(0, BigInt(`0x${hex}`));
  return Math.fround(view.getFloat64(0));
}

try {
  const codes = readFileSync(golden, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'))
    .map((l) => l.split('\t')[0]);
  codes.push(...await draws(['random', '--seed', '1', '--count', '3000']));
  for (const family of ['coin', 'laser', 'explosion', 'powerup', 'hit', 'jump', 'blip'])
    codes.push(...await draws(['preset', family, '--seed', '1', '--count', '300']));
  codes.push(...await draws(['mutate', '--code', codes[0], '--seed', '1', '--count', '500']));
  const list = join(scratch, 'codes.txt');
  writeFileSync(list, codes.join('\n') + '\n');

  const [desktop, web] = (await Promise.all([run(native, [list], big),
    run(process.execPath, [wasm, list], big)])).map((r) => r.stdout.trim().split('\n'));
  // What the voice uses: every field but the library's own sine beside accurateSin's.
  const used = (lines) => lines.map((l) => l.split(' ').slice(0, l.startsWith('accurate') ? 3 : 4).join(' '));
  const [a, b] = [used(desktop), used(web)];
  let differ = 0;
  for (let i = 0; i < Math.max(a.length, b.length); ++i)
    if (a[i] !== b[i] && ++differ <= 10) console.error(`desktop: ${a[i]}\nweb:     ${b[i]}`);

  const library = (lines) => lines.filter((l) => l.startsWith('accurate')).map((l) => l.split(' '))
    .filter(([, , ours, theirs]) => ours !== theirs);
  const flips = library(desktop).filter(([, , ours, theirs]) => floatBits(ours) !== floatBits(theirs));
  const count = (kind) => desktop.filter((l) => l.startsWith(kind + ' ')).length;
  console.log(`${codes.length} sounds: ${count('accurate')} sine, ${count('sin')} other sin and ` +
    `${count('pow')} pow calls`);
  console.log(`the C library's sin differs from accurateSin in the last place: ` +
    `${library(desktop).length} on the desktop, ${library(web).length} in WebAssembly; ` +
    `as floats, ${flips.length} on the desktop`);
  for (const [, x, ours, theirs] of flips) console.error(`float differs at ${x}: ${ours} ${theirs}`);
  if (a.length !== b.length || differ) {
    console.error(`${differ} of ${a.length} calls differ`);
    process.exit(1);
  }
  if (flips.length) process.exit(1);
  console.log('every call the same');
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
