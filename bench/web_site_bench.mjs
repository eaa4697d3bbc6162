// The page's cost to a visitor: the site's transfer size, each file compressed as a static server
// would send it (gzip -9 and brotli), and the time from navigation to the first sound in headless
// Chromium, the median of several fresh loads (no cache) from a local static server.
//   node bench/web_site_bench.mjs [SITE_DIR] [LOADS]

import {readdirSync, readFileSync} from 'node:fs';
import path from 'node:path';
import {brotliCompressSync, constants, gzipSync} from 'node:zlib';

import {launch, serve} from '../tests/web/harness.mjs';

const site = path.resolve(process.argv[2] || 'build-web/site');
const loads = Number(process.argv[3] || 9);
// What the page aims at: a first visit over a slow line stays short, and the window answers at
// once.
const kSizeAim = 400 * 1024;
const kFirstSoundAimMs = 300;

// Only what the page loads: the window's files, not the npm package's.
const files = readdirSync(site).filter((name) => /\.(wasm|js|css|html)$/.test(name)).sort();
let raw = 0, gzip = 0, brotli = 0;
for (const name of files) {
  const bytes = readFileSync(path.join(site, name));
  const g = gzipSync(bytes, {level: 9}).length;
  const b = brotliCompressSync(bytes, {params: {[constants.BROTLI_PARAM_QUALITY]: 11}}).length;
  console.log(`  ${name.padEnd(16)} ${String(bytes.length).padStart(8)} B, gzip ${String(g).padStart(7)} B, brotli ${String(b).padStart(7)} B`);
  raw += bytes.length;
  gzip += g;
  brotli += b;
}
const kb = (n) => (n / 1024).toFixed(1) + ' KB';
console.log(`site transfer: ${kb(raw)} raw, ${kb(gzip)} gzip, ${kb(brotli)} brotli ` +
            `(aim: under ${kb(kSizeAim)} compressed) ${gzip < kSizeAim ? 'ok' : 'OVER'}`);

// The first sound: when the page's sound output first starts a buffer, in milliseconds since
// the navigation began (performance.now() counts from there).
const kFirstSound = `
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    if (window.__firstSound === undefined) window.__firstSound = performance.now();
    return start.apply(this, args);
  };
`;
const server = await serve(site);
const browser = await launch();
const times = [];
try {
  for (let i = 0; i < loads; ++i) {
    const context = await browser.newContext();
    await context.addInitScript(kFirstSound);
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__firstSound !== undefined, null, {timeout: 20000});
    times.push(await page.evaluate(() => window.__firstSound));
    await context.close();
  }
} finally {
  await browser.close();
  server.stop();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`first sound: median ${median.toFixed(0)} ms after navigation over ${loads} loads ` +
            `(${times[0].toFixed(0)}..${times[times.length - 1].toFixed(0)} ms; aim: under ` +
            `${kFirstSoundAimMs} ms) ${median < kFirstSoundAimMs ? 'ok' : 'OVER'}`);
