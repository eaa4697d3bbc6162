// Takes docs/web-screenshot.png: the page's window in headless Chromium with a small set in the
// Sounds tab, as the desktop's docs/screenshot.png shows it.
//   node tests/web/screenshot.mjs SITE_DIR OUTPUT.png

import {launch, openPage, serve} from './harness.mjs';

const [site, output] = process.argv.slice(2);
const server = await serve(site);
const browser = await launch();
try {
  const {page} = await openPage(browser, server.url);
  const names = ['coin', 'laser', 'jump', 'hit'];
  page.on('dialog', (dialog) => dialog.accept(dialog.type() === 'prompt' ? names.shift() : undefined));
  await page.getByRole('tab', {name: /^Sounds/}).click();
  for (const key of ['n', 'a', 'j', 'h']) {
    await page.keyboard.press(key);
    await page.getByRole('button', {name: 'Add', exact: true}).click();
  }
  await page.keyboard.press('n');
  await page.waitForTimeout(300);
  await page.locator('#chirpel-window').screenshot({path: output});
} finally {
  await browser.close();
  server.stop();
}
