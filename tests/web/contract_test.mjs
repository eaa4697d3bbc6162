// Runs a GoogleTest program built for the page (toolkit-contract.js and .wasm) in headless
// Chromium, in a page holding the window element the toolkit builds in, and passes its output
// and its exit status on.
//   node contract_test.mjs PROGRAM.js

import {copyFileSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {fail, launch, run, serve} from './harness.mjs';

const program = path.resolve(process.argv[2]);

await run(async (cleanup) => {
  const folder = mkdtempSync(path.join(tmpdir(), 'chirpel-contract-'));
  cleanup(() => rmSync(folder, {recursive: true, force: true}));
  const name = path.basename(program);
  copyFileSync(program, path.join(folder, name));
  copyFileSync(program.replace(/\.js$/, '.wasm'), path.join(folder, name.replace(/\.js$/, '.wasm')));
  writeFileSync(path.join(folder, 'index.html'), `<!doctype html><meta charset="utf-8">
<div id="chirpel-window"></div>
<script>var Module = {print: (text) => console.log(text), printErr: (text) => console.error(text),
                      onExit: (status) => { window.__exit = status; }};</script>
<script src="${name}"></script>`);
  const server = await serve(folder);
  cleanup(server.stop);
  const browser = await launch();
  cleanup(() => browser.close());
  const page = await browser.newPage();
  page.on('console', (message) => console.log(message.text()));
  page.on('pageerror', (error) => console.error(String(error)));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__exit !== undefined, null, {timeout: 60000})
      .catch(() => fail('the program did not finish'));
  const status = await page.evaluate(() => window.__exit);
  if (status !== 0) fail(`the program ended with status ${status}`);
});
