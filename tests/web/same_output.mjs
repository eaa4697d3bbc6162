// Two programs print the same lines: the desktop's build of a helper and the page's (under Node).
//   node same_output.mjs NATIVE_PROGRAM WASM_PROGRAM.cjs
import {execFile} from 'node:child_process';
import {promisify} from 'node:util';

const exec = promisify(execFile);
const [native, wasm] = process.argv.slice(2);
const options = {maxBuffer: 64 << 20};
const desktop = (await exec(native, [], options)).stdout.split('\n');
const page = (await exec(process.execPath, [wasm], options)).stdout.split('\n');
let differ = 0;
for (let i = 0; i < Math.max(desktop.length, page.length); ++i) {
  if (desktop[i] === page[i]) continue;
  if (++differ <= 10) console.error(`line ${i + 1}: desktop ${desktop[i]}\n         page    ${page[i]}`);
}
console.log(`${desktop.length - differ} passed, ${differ} failed`);
process.exitCode = differ === 0 && desktop.length > 1 ? 0 : 1;
