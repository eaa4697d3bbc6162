// What the page tests share: a static server of their own for the built site on a free local
// port, and headless Chromium (Debian's, driven by playwright-core) opening the page with sound
// allowed to start without a click. Every process started here is stopped by its id.

import {spawn} from 'node:child_process';
import {createServer} from 'node:net';
import {createRequire} from 'node:module';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
export const {chromium} = require('playwright-core');

export const kChromium = process.env.CHIRPEL_CHROMIUM || '/usr/bin/chromium';

export function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

async function freePort() {
  return await new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// python3's static server, as a user would run it, serving the folder; resolves once it answers.
export async function serve(folder) {
  const port = await freePort();
  const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', '-d', folder,
                                   String(port)],
                       {stdio: ['ignore', 'ignore', 'ignore']});
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 100; ++i) {
    try {
      const answer = await fetch(url);
      if (answer.ok) break;
    } catch (error) {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {url, stop: () => process.kill(server.pid, 'SIGTERM')};
}

// Every buffer the page starts playing, as its samples, with the time it was started: the
// sound output's source nodes are wrapped before the page's own script runs.
const kTapScript = `
  window.__played = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const buffer = this.buffer;
    window.__played.push({at: performance.now(), rate: buffer.sampleRate,
                          samples: Array.from(buffer.getChannelData(0))});
    return start.apply(this, args);
  };
`;

export async function launch() {
  return await chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox',
           '--use-fake-ui-for-media-stream', '--mute-audio'],
  });
}

// The page opened in a new context, its sound tapped, once the window is built.
export async function openPage(browser, url, {permissions = []} = {}) {
  const context = await browser.newContext({viewport: {width: 1100, height: 600}});
  if (permissions.length) await context.grantPermissions(permissions, {origin: url});
  await context.addInitScript(kTapScript);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('#chirpel-window .waveform');
  return {page, context, errors};
}

// The samples of the n-th sound the page played (from 1), as 16-bit integers, once it has.
export async function played(page, count) {
  await page.waitForFunction((n) => window.__played.length >= n, count, {timeout: 10000})
      .catch(() => fail(`the page played no sound number ${count}`));
  const samples = await page.evaluate((n) => window.__played[n - 1].samples, count);
  return samples.map((s) => Math.round(s * 32768));
}

// How many sounds the page has played so far.
export async function playedCount(page) {
  return await page.evaluate(() => window.__played.length);
}

export async function run(main) {
  let cleanups = [];
  try {
    await main((cleanup) => cleanups.push(cleanup));
  } catch (error) {
    if (!process.exitCode) console.error(error);
    process.exitCode = 1;
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (error) {
        // already gone
      }
    }
  }
}
