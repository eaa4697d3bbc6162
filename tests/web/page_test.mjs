// The page is the window: headless Chromium opens the built site from a local static server,
// presses the window's keys and clicks its controls, and checks what a user would meet. The sound
// each action plays is taken at the Web Audio graph and compared sample for sample with
// chirpel-cli's render of the same code; the waveform is drawn; the accessibility tree names every
// slider and button as the ui names them (page_names, on the in-memory toolkit).
//   node page_test.mjs SITE_DIR CHIRPEL_CLI PAGE_NAMES

import {execFile} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {promisify} from 'node:util';

import {fail, launch, openPage, played, playedCount, run, serve} from './harness.mjs';

const [site, cli, pageNames] = process.argv.slice(2);
const exec = promisify(execFile);
let checks = 0;

function expect(condition, message) {
  ++checks;
  if (!condition) fail(message);
}

// The 16-bit samples chirpel-cli renders for the code: its default WAV, the window's.
async function cliSamples(code, scratch) {
  const file = path.join(scratch, 'sound.wav');
  await exec(cli, ['render', '--code', code, '-q', '-o', file]);
  const bytes = readFileSync(file);
  const data = bytes.indexOf('data', 12, 'latin1');
  const length = bytes.readUInt32LE(data + 4);
  const samples = [];
  for (let i = 0; i < length / 2; ++i) samples.push(bytes.readInt16LE(data + 8 + 2 * i));
  return samples;
}

function firstDifference(a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; ++i)
    if (a[i] !== b[i]) return i;
  return -1;
}

// The code of the sound in the window: Save to Clipboard (key C), read back from the clipboard.
async function windowCode(page) {
  await page.evaluate(() => navigator.clipboard.writeText('-'));
  await page.keyboard.press('c');
  for (let tries = 0; tries < 200; ++tries) {
    const text = await page.evaluate(() => navigator.clipboard.readText());
    if (text !== '-') return text;
    await page.waitForTimeout(10);
  }
  fail('Save to Clipboard put nothing on the clipboard');
}

async function waveName(page) {
  return await page.$eval('#chirpel-window select', (list) =>
    list.selectedIndex >= 0 ? list.options[list.selectedIndex].textContent : '');
}

const actions = [
  ['the first sound, at start', async () => {}],
  ['the Coin preset, clicked', async (page) => page.getByRole('button', {name: 'Coin', exact: true}).click()],
  ['Jump, by its key', async (page) => page.keyboard.press('j')],
  ['Mutate, by Alt and its key', async (page) => page.keyboard.press('Alt+m')],
  ['a step of the Attack slider', async (page) => {
    await page.getByRole('slider', {name: 'Attack', exact: true}).focus();
    await page.keyboard.press('ArrowRight');
  }],
  ['Play, clicked', async (page) => page.getByRole('button', {name: 'Play', exact: true}).click()],
];

await run(async (cleanup) => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'chirpel-page-'));
  cleanup(() => rmSync(scratch, {recursive: true, force: true}));
  const server = await serve(site);
  cleanup(server.stop);
  const browser = await launch();
  cleanup(() => browser.close());
  const {page, errors} = await openPage(browser, server.url,
                                        {permissions: ['clipboard-read', 'clipboard-write']});

  // Each action plays one more sound, and that sound is the one chirpel-cli renders from the code
  // the window then holds. Noise draws its own random numbers in the window (and its quiet tail,
  // cut off, with them), so a noise sound is only heard, not compared.
  let heard = 0;
  let compared = 0;
  for (const [what, act] of actions) {
    await act(page);
    const got = await played(page, ++heard);
    expect(await playedCount(page) === heard,
           `${what}: ${await playedCount(page)} sounds played, not ${heard}`);
    const code = await windowCode(page);
    const wanted = await cliSamples(code, scratch);
    if (await waveName(page) === 'Noise') continue;
    ++compared;
    const at = firstDifference(got, wanted);
    expect(at < 0, `${what} (${code}): sample ${at} is ${got[at]}, chirpel-cli's ${wanted[at]}` +
                       ` (${got.length} and ${wanted.length} samples)`);
  }

  expect(compared >= 3, `only ${compared} of the sounds were not noise`);

  // On another layout the key labelled A sits where a US keyboard has Q: it draws a Laser, A's
  // preset, as on the desktop.
  await page.evaluate(() => document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', {key: 'a', code: 'KeyQ', bubbles: true, cancelable: true})));
  await played(page, ++heard);
  const newest = await page.$eval('#chirpel-window .rowlist .row:last-child .label',
                                  (label) => label.textContent);
  expect(/Laser/.test(newest), `the key labelled A made the step ${newest}`);

  // Load from Clipboard (a click) reads what the clipboard holds now, put there from outside.
  const preset = (await exec(cli, ['preset', 'laser', '--seed', '5'])).stdout.trim();
  await page.evaluate((code) => navigator.clipboard.writeText(code), preset);
  await page.getByRole('button', {name: 'Load from Clipboard', exact: true}).click();
  const pasted = await played(page, ++heard);
  const pastedWanted = await cliSamples(preset, scratch);
  expect(firstDifference(pasted, pastedWanted) < 0,
         'Load from Clipboard did not play the code on the clipboard');
  expect(await windowCode(page) === preset, 'the window does not hold the pasted code');

  // A code dropped on the window as text, or as a .bsf file, plays as Load would play it.
  const drops = [
    ['text', 'powerup', (code) => ({text: code})],
    ['a .bsf file', 'jump', (code) => ({file: 'dropped.bsf', text: code})],
  ];
  for (const [what, family, dropOf] of drops) {
    const code = (await exec(cli, ['preset', family, '--seed', '2'])).stdout.trim();
    const transfer = await page.evaluateHandle(({file, text}) => {
      const data = new DataTransfer();
      if (file)
        data.items.add(new File([text + '\n'], file, {type: 'application/octet-stream'}));
      else
        data.setData('text/plain', text);
      return data;
    }, dropOf(code));
    await page.dispatchEvent('#chirpel-window', 'drop', {dataTransfer: transfer});
    const sound = await played(page, ++heard);
    expect(firstDifference(sound, await cliSamples(code, scratch)) < 0,
           `${what} dropped on the window did not play its code`);
  }

  // A drag from the waveform hands out the sound as a .wav file: chirpel-cli's bytes (the sound
  // is the dropped jump, which draws no noise).
  const dragged = await page.evaluate(async () => {
    const data = new DataTransfer();
    const canvas = document.querySelector('#chirpel-window canvas');
    canvas.dispatchEvent(new DragEvent('dragstart', {dataTransfer: data, bubbles: true,
                                                      cancelable: true}));
    const file = data.files[0];
    return file ? {name: file.name, bytes: Array.from(new Uint8Array(await file.arrayBuffer()))}
                : null;
  });
  expect(dragged && /\.wav$/.test(dragged.name), `a drag from the waveform gives ${dragged && dragged.name}`);
  const draggedCode = await windowCode(page);
  const wavFile = path.join(scratch, 'dragged.wav');
  await exec(cli, ['render', '--code', draggedCode, '-q', '-o', wavFile]);
  expect(Buffer.from(dragged.bytes).equals(readFileSync(wavFile)),
         'the dragged .wav is not chirpel-cli\'s file of the sound');

  // The waveform is drawn: a good share of the canvas is neither background nor blank.
  const inked = await page.$eval('#chirpel-window canvas', (canvas) => {
    const {data} = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] < 200 || data[i + 1] < 200) ++count;
    return count / (canvas.width * canvas.height);
  });
  expect(inked > 0.02, `the waveform canvas is ${(inked * 100).toFixed(2)}% drawn`);

  // While the sound plays, the playhead (green) moves across the waveform.
  await page.getByRole('button', {name: 'Play', exact: true}).click();
  await page.waitForFunction((n) => window.__played.length >= n, ++heard);
  const playheads = new Set();
  for (let i = 0; i < 100 && playheads.size < 2; ++i) {
    const x = await page.$eval('#chirpel-window canvas', (canvas) => {
      const {data, width, height} = canvas.getContext('2d').getImageData(0, 0, canvas.width,
                                                                          canvas.height);
      const row = Math.floor(height / 2) - 10;
      for (let x = 0; x < width; ++x) {
        const i = 4 * (row * width + x);
        if (data[i] === 0x2f && data[i + 1] === 0x9e && data[i + 2] === 0x44) return x;
      }
      return -1;
    });
    if (x >= 0) playheads.add(x);
    await page.waitForTimeout(15);
  }
  expect(playheads.size >= 2, `the playhead was seen at ${[...playheads]}`);

  // A readout's editor: a double-click opens it, Enter takes the value, the slider follows, and
  // a screen reader hears the slider's value as the readout shows it.
  await page.getByLabel('Attack value', {exact: true}).dblclick();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('0.37');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('#chirpel-window .editor'));
  const attack = page.getByRole('slider', {name: 'Attack', exact: true});
  expect(await attack.getAttribute('aria-valuetext') === '0.37',
         `Attack reads ${await attack.getAttribute('aria-valuetext')} after 0.37 was typed`);
  expect((await page.getByLabel('Attack value', {exact: true}).textContent()).trim() === '0.37',
         'the Attack readout does not show 0.37');

  // Undo (Ctrl+Z) sets the controls back from the program, which raises no event of theirs: the
  // history keeps its rows and selects the step before.
  const rows = () => page.$$eval('#chirpel-window .rowlist .row',
                                 (all) => [all.length, all.findIndex((r) => r.classList.contains('selected'))]);
  const [before, selectedBefore] = await rows();
  await page.keyboard.press('Control+z');
  await page.waitForFunction((n) => window.__played.length > n, heard++);
  await page.waitForTimeout(100);
  const [after, selectedAfter] = await rows();
  expect(after === before && selectedAfter === selectedBefore - 1,
         `Undo left ${after} rows (had ${before}) with row ${selectedAfter} selected (had ${selectedBefore})`);

  // The keys of the focused slider: Ctrl+L flips its lock, F2 opens its readout's editor, which
  // Escape closes.
  await attack.focus();
  const attackLock = page.getByRole('button', {name: 'Attack lock', exact: true});
  const locked = await attackLock.getAttribute('aria-pressed');
  await page.keyboard.press('Control+l');
  await page.waitForFunction((was) => document.querySelector(
      '#chirpel-window [aria-label="Attack lock"]').getAttribute('aria-pressed') !== was, locked);
  await page.keyboard.press('F2');
  await page.locator('#chirpel-window .editor').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#chirpel-window .editor').waitFor({state: 'detached'});

  // What the ui made, in creation order, with what it named each and whether it is shown.
  const names = new Map();
  const creation = [];
  for (const line of (await exec(pageNames)).stdout.trim().split('\n')) {
    const [number, visible, name] = line.split('\t');
    names.set(number, {visible: visible === '1', name});
    creation.push(number);
  }

  // Tab goes through every shown tab stop in creation order, from Random round to it again.
  await page.getByRole('button', {name: 'Random', exact: true}).focus();
  const start = await page.evaluate(() => document.activeElement.closest('[data-control]').dataset.control);
  const order = [start];
  for (let i = 0; i < 200; ++i) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const control = document.activeElement.closest('[data-control]');
      return control ? control.dataset.control : '';
    });
    if (at === start) break;
    if (at) order.push(at);
  }
  const positions = order.map((number) => creation.indexOf(number));
  expect(positions.every((p, i) => p >= 0 && (i === 0 || p > positions[i - 1])),
         `Tab went ${order.join(' ')}, not in creation order`);
  const stops = await page.$$eval('#chirpel-window [data-control]', (all) => all
      .filter((e) => !e.closest('[hidden]') && (e.matches('button:not([tabindex="-1"]), input, ' +
                                                          'select, [tabindex="0"]')))
      .map((e) => e.dataset.control));
  const missed = stops.filter((number) => !order.includes(number));
  expect(missed.length === 0, `Tab never reached ${missed.join(' ')}`);

  // The accessibility tree, as a screen reader gets it: every slider, button and lock that is
  // shown has the ui's name, and none is left unnamed.
  const session = await page.context().newCDPSession(page);
  const {nodes} = await session.send('Accessibility.getFullAXTree');
  const named = new Map();  // control number -> [role, name]
  for (const node of nodes) {
    const role = node.role && node.role.value;
    if (!['slider', 'button', 'toggleButton'].includes(role) || node.ignored) continue;
    const {object} = await session.send('DOM.resolveNode', {backendNodeId: node.backendDOMNodeId});
    const {result} = await session.send('Runtime.callFunctionOn', {
      objectId: object.objectId,
      functionDeclaration: 'function () { const c = this.closest("[data-control]"); ' +
                           'return c ? c.dataset.control : ""; }',
      returnByValue: true,
    });
    const name = node.name ? node.name.value : '';
    expect(name !== '', `a ${role} has no name (control ${result.value || 'none'})`);
    if (result.value) named.set(result.value, [role, name]);
  }
  const roles = {slider: 0, button: 0, toggleButton: 0};
  for (const [number, [role, name]] of named) {
    ++roles[role];
    const wanted = names.get(number);
    expect(wanted !== undefined, `control ${number} (${role} ${name}) is none of the ui's`);
    expect(name === wanted.name, `control ${number} is named ${name}, not ${wanted.name}`);
  }
  expect(roles.slider > 0 && roles.button > 0,
         `the tree holds ${JSON.stringify(roles)}`);
  for (const [number, {visible, name}] of names) {
    const element = await page.$(`#c${number}`);
    const tag = element && await element.evaluate((e) => e.tagName + ' ' + e.className);
    if (visible && tag && /^(BUTTON|INPUT) /.test(tag))
      expect(named.has(number), `${name} (${tag}) is missing from the accessibility tree`);
  }

  // A right-click on a history row offers Add to set, which adds the row's sound to the set.
  await page.locator('#chirpel-window .rowlist .row').first().click({button: 'right'});
  await page.getByRole('menuitem', {name: 'Add to set'}).click();
  await page.waitForFunction(() => document.querySelectorAll('#chirpel-window .table .body .row').length === 1);

  // The Sounds tab shows the set's table and buttons, and hides the history.
  await page.getByRole('tab', {name: /^Sounds/}).click();
  await page.getByRole('button', {name: 'Add', exact: true}).waitFor();
  expect(!(await page.getByRole('listbox', {name: 'History'}).isVisible()),
         'the history stays shown on the Sounds tab');
  // A name with letters outside ASCII and an apostrophe reaches the table as typed.
  const tricky = 'l\'été à 100%';
  page.once('dialog', (dialog) => dialog.accept(tricky));
  await page.getByRole('button', {name: 'Add', exact: true}).click();
  await page.waitForFunction(
      () => document.querySelectorAll('#chirpel-window .table .body .row').length === 2);
  const cells = await page.$$eval('#chirpel-window .table .body .row span:first-child',
                                  (spans) => spans.map((span) => span.textContent));
  expect(cells.includes(tricky), `the table shows ${JSON.stringify(cells)}`);
  // New, with an unsaved sound in the set: the first box (OK saves) is cancelled, and the word
  // typed in the second discards; before that, Enter alone in the second keeps the work.
  const asked = [];
  let answers = [(dialog) => dialog.dismiss(), (dialog) => dialog.accept(''),
                 (dialog) => dialog.dismiss(), (dialog) => dialog.accept('discard')];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    return answers.shift()(dialog);
  });
  const tableRows = () => page.$$eval('#chirpel-window .table .body .row', (r) => r.length);
  await page.getByRole('button', {name: 'New', exact: true}).click();
  for (let i = 0; i < 50 && asked.length < 2; ++i) await page.waitForTimeout(20);
  expect(await tableRows() === 2, 'Enter in the discard box dropped the set');
  await page.getByRole('button', {name: 'New', exact: true}).click();
  for (let i = 0; i < 50 && (asked.length < 4 || await tableRows() !== 0); ++i)
    await page.waitForTimeout(20);
  expect(await tableRows() === 0, 'discard kept the set');
  // Ctrl+Q ends the program; the page cannot close itself, so the window says it has ended. An
  // unsaved set would be kept for the page's next visit (web.store), so nothing more is asked.
  await page.keyboard.press('Control+q');
  await page.getByText('Chirpel has ended', {exact: false}).waitFor({timeout: 5000});
  expect(asked.length === 4, `New and Ctrl+Q asked ${asked.length} questions: ${asked.join(' | ')}`);
  expect(errors.length === 0, `the page threw: ${errors.join('; ')}`);
  console.log(`${checks} passed, 0 failed`);
});
