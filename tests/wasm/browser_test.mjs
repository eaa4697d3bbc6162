// web.package_browser: the package in Chromium (headless, through playwright-core), served by a
// plain static server with no special headers: init() fetches the .wasm beside the module, wav()
// gives the bytes Node's run of the same package gives, and playVoice() in an OfflineAudioContext
// plays through the AudioWorklet what render() holds. Then the README's two examples, run as
// written: the plain page's click and the game loader's play() start the sounds they name.
//   node browser_test.mjs PACKAGE_DIR PLAYWRIGHT_CORE_DIR README.md
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { servePackage } from './serve.mjs';

const [packageDir, playwrightDir, readme] = process.argv.slice(2).map((p) => resolve(p));
// The README's ```js blocks of its browser section: the plain page's, then the game loader's.
const section = readFileSync(readme, 'utf8').split('\n## In the browser\n')[1].split('\n## ')[0];
const [pageExample, loaderExample] = [...section.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
const { chromium } = await import(pathToFileURL(join(playwrightDir, 'index.mjs')));
const chirpel = await import(pathToFileURL(join(packageDir, 'index.js')));
await chirpel.init();

// Every buffer a source starts, as the examples' sounds are heard.
const recorder = `<script>
  window.started = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.started.push(this.buffer.length);
    return start.apply(this, args);
  };
</script>`;
const pages = {
  '/': '<!doctype html><title>chirpel</title>',
  '/page.html': `<!doctype html>${recorder}<button id="coin">coin</button><script type="module" src="/page.js"></script>`,
  '/loader.html': `<!doctype html>${recorder}<script type="importmap">{"imports": {"chirpel": "/node_modules/chirpel/index.js"}}</script>`,
  '/page.js': pageExample,
  '/loader.js': loaderExample,
};
const server = await servePackage(packageDir, pages);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
let failed = false;
try {
  const tab = await browser.newPage();
  tab.on('pageerror', (e) => console.error(`page: ${e.message}`));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  const codes = [chirpel.preset('laser', 4), chirpel.random(9)];
  const result = await tab.evaluate(async (codes) => {
    const chirpel = await import('/chirpel/index.js');
    await chirpel.init();
    const digest = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    const hashes = await Promise.all(codes.map((code) => digest(chirpel.wav(code))));
    const samples = chirpel.render(codes[0]);
    const context = new OfflineAudioContext(1, samples.length + 4096, 44100);
    let ended = false;
    const node = await chirpel.playVoice(context, codes[0]);
    node.addEventListener('ended', () => (ended = true));
    node.onprocessorerror = (e) => console.log('processor error', e.message, String(e.error));
    const played = (await context.startRendering()).getChannelData(0);
    let worst = 0;
    for (let k = 0; k < samples.length; ++k) worst = Math.max(worst, Math.abs(played[k] - samples[k]));
    const after = played.subarray(samples.length).every((s) => s === 0);
    let refused = '';
    try { await chirpel.playVoice(new OfflineAudioContext(1, 128, 48000), codes[0]); } catch (e) { refused = e.name; }
    await new Promise((done) => setTimeout(done, 50));
    return { hashes, worst, after, ended, refused, buffer: chirpel.renderBuffer(codes[1], context).length };
  }, codes);
  const expected = codes.map((code) => createHash('sha256').update(chirpel.wav(code)).digest('hex'));
  const checks = [
    ['wav bytes as under Node', JSON.stringify(result.hashes) === JSON.stringify(expected)],
    ['the worklet voice within a 16-bit step of render()', result.worst <= 1 / 32768],
    ['silence after the WAV length', result.after],
    ["the node's ended event", result.ended],
    ['a context at another rate refused', result.refused === 'ChirpelError'],
    ['renderBuffer', result.buffer === chirpel.render(codes[1]).length],
  ];

  const base = `http://127.0.0.1:${server.address().port}`;
  await tab.goto(`${base}/page.html`);
  await tab.waitForFunction(() => document.querySelector('#coin').onclick);
  await tab.click('#coin');
  const pageStarted = await tab.evaluate(() => window.started);
  await tab.goto(`${base}/loader.html`);
  const jump = chirpel.preset('jump', 3);
  const loaderStarted = await tab.evaluate(async (jump) => {
    const { loadSounds } = await import('/loader.js');
    const play = await loadSounds(new AudioContext(), { jump });
    play('jump');
    return window.started;
  }, jump);
  checks.push(["the README's page plays its coin", JSON.stringify(pageStarted) === JSON.stringify([chirpel.render(chirpel.preset('coin', 7)).length])]);
  checks.push(["the README's loader plays what it loaded", JSON.stringify(loaderStarted) === JSON.stringify([chirpel.render(jump).length])]);
  for (const [what, ok] of checks) {
    console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
    failed ||= !ok;
  }
  if (failed) console.error(JSON.stringify(result));
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
