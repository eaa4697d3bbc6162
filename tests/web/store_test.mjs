// The page keeps and moves the user's work: headless Chromium opens the built site and checks that
// a reload keeps the history and an unsaved set, that links open a sound or a set (and a bad one
// says why), that the page loads and plays with the network gone, that Load and Open take a file
// from the picker, and that Save, Save Wav and Export are downloads with chirpel-cli's bytes.
//   node store_test.mjs SITE_DIR CHIRPEL_CLI

import {execFile} from 'node:child_process';
import {mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

import {fail, launch, openPage, played, playedCount, run, serve} from './harness.mjs';

const [site, cli] = process.argv.slice(2);
const exec = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const {unzipSync} = createRequire(path.join(here, '../../web/package.json'))('fflate');
const kClipboard = ['clipboard-read', 'clipboard-write'];

function expect(condition, message) {
  if (!condition) fail(message);
}

function base64Url(text) {
  return Buffer.from(text, 'utf8').toString('base64url');
}

async function code(...args) {
  return (await exec(cli, [...args])).stdout.trim().split('\n').pop().split('\t')[0];
}

async function status(page) {
  return (await page.locator('#chirpel-window [role=status]').first().textContent()) || '';
}

async function waitForStatus(page, pattern, what) {
  for (let i = 0; i < 200; ++i) {
    const text = await status(page);
    if (pattern.test(text)) return text;
    await page.waitForTimeout(25);
  }
  fail(`${what}: the status line says "${await status(page)}"`);
}

async function historyLabels(page) {
  return await page.$$eval('#chirpel-window [role=listbox] .row:not(.mark) .label',
                           (rows) => rows.map((row) => row.textContent));
}

async function setNames(page) {
  return await page.$$eval('#chirpel-window [role=grid] .body .row',
                           (rows) => rows.map((row) => row.children[0].textContent));
}

// The code of the sound in the window, through Save to Clipboard.
async function windowCode(page) {
  await page.evaluate(() => navigator.clipboard.writeText('-'));
  await page.getByRole('button', {name: 'Save to Clipboard', exact: true}).click();
  for (let tries = 0; tries < 200; ++tries) {
    const text = await page.evaluate(() => navigator.clipboard.readText());
    if (text !== '-') return text;
    await page.waitForTimeout(10);
  }
  fail('Save to Clipboard put nothing on the clipboard');
}

// Every dialog box the page raises is answered by answer(dialog), in turn.
function answerDialogs(page, answers) {
  page.on('dialog', async (dialog) => {
    const answer = answers.shift();
    if (answer === undefined) await dialog.dismiss();
    else if (answer === true) await dialog.accept();
    else await dialog.accept(answer);
  });
}

// The page in a context of its own, with a script run before the page's own.
async function openWith(browser, url, script) {
  const context = await browser.newContext({viewport: {width: 1100, height: 600}});
  await context.grantPermissions(kClipboard, {origin: url});
  await context.addInitScript(script);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('#chirpel-window .waveform');
  return {page, context};
}

// Chromium's save picker, which a test cannot answer, as a stand-in that answers after a while
// (window.__delay ms): with Cancel while window.__cancel is set, else picking the name it is
// offered and keeping what is written to each file picked.
const kSavePicker = `
  window.__picked = [];
  window.__asked = 0;
  window.showSaveFilePicker = async (options) => {
    ++window.__asked;
    await new Promise((done) => setTimeout(done, window.__delay || 0));
    if (window.__cancel) throw new DOMException('The user aborted a request.', 'AbortError');
    const file = {name: options.suggestedName, types: options.types, writes: []};
    window.__picked.push(file);
    return {createWritable: async () => {
      const parts = [];
      return {write: async (bytes) => { parts.push(...bytes); },
              close: async () => { file.writes.push(parts); }};
    }};
  };
`;
const kNoSavePicker = 'delete window.showSaveFilePicker;';

async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  return {name: file.suggestedFilename(), bytes: readFileSync(await file.path())};
}

run(async (cleanup) => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'chirpel-store-'));
  cleanup(() => rmSync(scratch, {recursive: true, force: true}));
  const server = await serve(site);
  cleanup(server.stop);
  const browser = await launch();
  cleanup(() => browser.close());

  const coin = await code('preset', 'coin', '--seed', '7');
  const laser = await code('preset', 'laser', '--seed', '8');
  const setText = `# the game\n${coin}\tcoin\n${laser}\tlaser\n`;

  // A reload brings back the history and the set with its unsaved sounds.
  {
    const {page, context} = await openPage(browser, server.url, {permissions: kClipboard});
    answerDialogs(page, ['pickup']);
    await page.getByRole('button', {name: 'Random', exact: true}).click();
    await page.getByRole('button', {name: 'Mutate', exact: true}).click();
    await page.getByRole('tab', {name: /^Sounds/}).click();
    await page.getByRole('button', {name: 'Add', exact: true}).click();
    await page.waitForFunction(() => document.querySelectorAll(
                                   '#chirpel-window [role=grid] .body .row').length === 1);
    await page.getByRole('tab', {name: 'History'}).click();
    const before = await historyLabels(page);
    expect(before.length >= 3, `three steps before the reload, not ${before}`);
    await page.waitForTimeout(300);  // the pass's writes into IndexedDB finish
    await page.reload();
    await page.waitForSelector('#chirpel-window .waveform');
    const after = await historyLabels(page);
    for (const label of before)
      expect(after.includes(label), `the reload lost the step "${label}": ${after}`);
    expect(after.length === before.length + 1, `the reload adds one Random step: ${after}`);
    await page.getByRole('tab', {name: /^Sounds/}).click();
    const names = await setNames(page);
    expect(names.length === 1 && names[0] === 'pickup', `the unsaved set came back as ${names}`);
    await context.close();
    console.log(`ok: a reload keeps the history (${before.length} steps) and the unsaved set`);
  }

  // Two tabs at once: each keeps its own unsaved set, and the steps of both stay in the history.
  {
    const context = await browser.newContext({viewport: {width: 1100, height: 600}});
    await context.grantPermissions(kClipboard, {origin: server.url});
    const tabs = [];
    for (const name of ['first', 'second']) {
      const page = await context.newPage();
      answerDialogs(page, [name]);
      await page.goto(server.url);
      await page.waitForSelector('#chirpel-window .waveform');
      await page.getByRole('tab', {name: /^Sounds/}).click();
      await page.getByRole('button', {name: 'New', exact: true}).click();
      await page.getByRole('button', {name: 'Add', exact: true}).click();
      await page.waitForFunction(() => document.querySelectorAll(
                                     '#chirpel-window [role=grid] .body .row').length === 1);
      tabs.push(page);
    }
    const codes = [];
    for (const page of tabs) {
      await page.getByRole('button', {name: 'Random', exact: true}).click();
      codes.push(await windowCode(page));
    }
    await tabs[0].waitForTimeout(300);
    for (const page of tabs) await page.close();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector('#chirpel-window .waveform');
    await page.waitForTimeout(300);
    const stored = await page.evaluate(() => new Promise((resolve) => {
      const open = indexedDB.open('chirpel-state');
      open.onsuccess = () => {
        const files = open.result.transaction('files').objectStore('files');
        const keys = files.getAllKeys();
        const all = files.getAll();
        all.onsuccess = () => resolve(keys.result.map(
            (key, i) => ({key, text: new TextDecoder().decode(all.result[i].bytes)})));
      };
    }));
    const states = stored.filter((file) => file.key.startsWith('sound-sets/'));
    for (const name of ['first', 'second'])
      expect(states.some((file) => file.text.includes(`\t${name}`)),
             `the set of the tab that named its sound "${name}" was lost: ` +
                 states.map((file) => file.key));
    const history = stored.find((file) => file.key === 'history');
    expect(history, 'a history is stored');
    for (const [i, code] of codes.entries())
      expect(history.text.includes(code), `the history lost tab ${i + 1}'s last step`);
    // Both tabs numbered their new steps alike: the reader takes each repeated ID as a later step,
    // so the next visit shows every step stored: the two tabs' four, and its own first one, which
    // it has stored by now.
    const stepLines = history.text.split('\n').filter((line) => line && !line.startsWith('#'));
    const shown = await historyLabels(page);
    expect(stepLines.length === 5 && shown.length === 5,
           `the next visit shows ${shown.length} steps of ${stepLines.length} stored`);
    await context.close();
    console.log(`ok: two tabs keep their own sets (${states.length} state files) and history`);
  }

  // Links: a sound, a set, a bad one; and Copy link makes the first two.
  {
    const {page, context} = await openPage(browser, server.url + '#' + coin,
                                           {permissions: kClipboard});
    expect(await windowCode(page) === coin, 'the #CODE link opened its sound');
    const labels = await historyLabels(page);
    expect(labels[labels.length - 1] === 'Opened link', `the link is a step: ${labels}`);
    expect(!(await page.evaluate(() => location.hash)), 'the link leaves the address bar');
    await page.getByRole('button', {name: 'Copy link', exact: true}).click();
    await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want),
                               server.url + '#' + coin);

    await page.evaluate((hash) => { location.hash = hash; }, 'set=' + base64Url(setText));
    await waitForStatus(page, /Opened the link's set: 2 sounds/, 'a set link');
    const names = await setNames(page);
    expect(names.join() === 'coin,laser', `the set link opened ${names}`);
    await page.getByRole('button', {name: 'Copy link', exact: true}).click();
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.includes('#set=')));
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(Buffer.from(link.split('#set=')[1], 'base64url').toString() === setText,
           'Copy link on the Sounds tab carries the set');

    const before = await windowCode(page);
    await page.evaluate(() => { location.hash = 'not-a-sound'; });
    await waitForStatus(page, /no sound code.*nothing was opened/, 'a bad link');
    expect(await windowCode(page) === before, 'a bad link changes nothing');
    expect((await setNames(page)).join() === 'coin,laser', 'a bad link leaves the set');
    await context.close();
    console.log('ok: #CODE and #set= links open, Copy link makes them, a bad link says why');
  }

  // Load and Open through the picker; where the browser has no save picker, Save, Save Wav and
  // Export as downloads.
  {
    const {page, context} = await openWith(browser, server.url, kNoSavePicker);
    const bsf = path.join(scratch, 'boom.bsf');
    writeFileSync(bsf, laser + '\n');
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', {name: 'Load', exact: true}).click()]);
    await waitForStatus(page, /^Choose the sound file to load$/, 'Load while the picker is open');
    let downloads = 0;
    page.on('download', () => ++downloads);
    await chooser.setFiles(bsf);
    await waitForStatus(page, /^Loaded boom\.bsf/, 'Load through the picker');
    expect(await windowCode(page) === laser, 'Load took the picked file');
    await page.waitForTimeout(200);
    expect(downloads === 0, 'a picked file is not offered back as a download');

    const saved = await download(page, () => page.getByRole('button', {name: 'Save', exact: true})
                                                 .click());
    expect(saved.name === 'boom.bsf', `Save offers ${saved.name}`);
    expect(saved.bytes.toString().trim() === laser, 'the saved .bsf holds the code');
    const wav = await download(page, () => page.getByRole('button', {name: 'Save Wav', exact: true})
                                               .click());
    const cliWav = path.join(scratch, 'laser.wav');
    await exec(cli, ['render', '--code', laser, '-q', '-o', cliWav]);
    expect(wav.name === 'boom.wav', `Save Wav offers ${wav.name}`);
    expect(Buffer.compare(wav.bytes, readFileSync(cliWav)) === 0,
           'the downloaded WAV is chirpel-cli render\'s, byte for byte');

    const setFile = path.join(scratch, 'game.bsfset');
    writeFileSync(setFile, setText);
    await page.getByRole('tab', {name: /^Sounds/}).click();
    const [setChooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', {name: 'Open...', exact: true}).click()]);
    await setChooser.setFiles(setFile);
    await waitForStatus(page, /^Opened game\.bsfset: 2 sounds/, 'Open through the picker');
    const savedSet = await download(page, () => page.getByRole('button', {name: 'Save set',
                                                                         exact: true}).click());
    expect(savedSet.name === 'game.bsfset' && savedSet.bytes.toString() === setText,
           `the opened set's Save offers ${savedSet.name}, as it was opened`);
    answerDialogs(page, ['sfx']);
    const zip = await download(page, () => page.getByRole('button', {name: 'Export...',
                                                                      exact: true}).click());
    expect(zip.name === 'sfx.zip', `Export offers ${zip.name}`);
    const inZip = unzipSync(new Uint8Array(zip.bytes));
    const cliDir = path.join(scratch, 'cli-export');
    await exec(cli, ['render', '--codes', setFile, '-q', '-o', cliDir]);
    const cliFiles = readdirSync(cliDir).filter((name) => !name.startsWith('.')).sort();
    expect(Object.keys(inZip).sort().join() === cliFiles.join(),
           `the zip holds ${Object.keys(inZip)}, chirpel-cli wrote ${cliFiles}`);
    for (const name of cliFiles)
      expect(Buffer.compare(Buffer.from(inZip[name]), readFileSync(path.join(cliDir, name))) === 0,
             `${name} in the zip is chirpel-cli's, byte for byte`);
    await context.close();
    console.log(`ok: Load and Open through the picker; Save, Save Wav and a ${cliFiles.length}-file` +
                ' export zip downloaded with chirpel-cli\'s bytes');
  }

  // Where the browser has a save picker, a cancel saves nothing and the set stays modified, a save
  // goes to the file picked, and a set's later Saves go to the file its Save As picked, with no
  // download and no second question.
  {
    const {page, context} = await openWith(browser, server.url, kSavePicker);
    let downloads = 0;
    page.on('download', () => ++downloads);
    const picked = () => page.evaluate(() => window.__picked.map(
        (file) => ({name: file.name, types: file.types, writes: file.writes.map(
                       (bytes) => String.fromCharCode(...bytes))})));
    const wanted = async (test, what) => {
      for (let i = 0; i < 100 && !test(await picked()); ++i) await page.waitForTimeout(20);
      expect(test(await picked()), `${what}: ${JSON.stringify(await picked()).slice(0, 300)}`);
    };
    // A cancelled picker: nothing written, and the status line never said Saved.
    const cancelled = async (button, told, what) => {
      const asked = await page.evaluate(() => {
        window.__cancel = true;
        window.__delay = 300;
        return window.__asked;
      });
      await page.getByRole('button', {name: button, exact: true}).click();
      await waitForStatus(page, /^Choose where to save /, `${what} while the picker is open`);
      await waitForStatus(page, told, `${what} cancelled`);
      await page.waitForTimeout(100);
      expect(await page.evaluate(() => window.__asked) === asked + 1, `${what} asked the picker`);
      expect((await picked()).length === files, `${what} cancelled wrote nothing`);
      await page.evaluate(() => {
        window.__cancel = false;
        window.__delay = 0;
      });
    };
    let files = 0;
    await page.evaluate((link) => { location.hash = link; }, laser);
    await waitForStatus(page, /^Opened link/, 'the sound link');
    await cancelled('Save Wav', /^Cancelled$/, 'Save Wav');
    await page.getByRole('button', {name: 'Save Wav', exact: true}).click();
    await waitForStatus(page, /^Saved [^ ]+\.wav/, 'Save Wav through the picker');
    const cliWav = readFileSync(path.join(scratch, 'laser.wav'));
    await wanted((files) => files.length === 1 && files[0].writes.length === 1,
                 'Save Wav writes the picked file once');
    const wav = (await picked())[0];
    expect(Buffer.compare(Buffer.from(wav.writes[0], 'latin1'), cliWav) === 0,
           'the picked WAV file holds chirpel-cli render\'s bytes');
    expect(wav.types[0].accept['application/octet-stream'].join() === '.wav',
           'the picker offers the .wav type');

    answerDialogs(page, ['level']);
    await page.getByRole('tab', {name: /^Sounds/}).click();
    await page.getByRole('button', {name: 'Add', exact: true}).click();
    files = 1;
    await cancelled('Save As...', /^Cancelled; .* keeps its unsaved changes$/, 'the set\'s Save As');
    expect(await page.getByRole('tab', {name: /^Sounds: .*\*$/}).count() === 1,
           'a set whose Save As was cancelled stays modified');
    await page.getByRole('button', {name: 'Save As...', exact: true}).click();
    await waitForStatus(page, /^Saved [^ ]+\.bsfset/, 'the set\'s Save As through the picker');
    expect(await page.getByRole('tab', {name: /^Sounds: .*\*$/}).count() === 0,
           'a set saved through the picker is no longer modified');
    await wanted((files) => files.length === 2 && files[1].writes.length === 1,
                 'Save As writes the picked set file');
    await page.getByRole('button', {name: 'Duplicate', exact: true}).click();
    await page.getByRole('button', {name: 'Save set', exact: true}).click();
    await wanted((files) => files.length === 2 && files[1].writes.length === 2,
                 'the set\'s Save writes the file Save As picked, asking nothing');
    const set = (await picked())[1];
    expect(set.writes[0].includes('\tlevel') && !set.writes[0].includes('level 2') &&
               set.writes[1].includes('level 2'),
           'each save wrote the set as it was then');
    expect(downloads === 0, 'nothing was downloaded');
    await context.close();
    console.log('ok: with a save picker, a cancel saves nothing and says so, saves go to the files' +
                ' picked, a set\'s later Saves in place');
  }

  // With the network gone after the first visit, the page still opens and plays.
  {
    const {page, context} = await openPage(browser, server.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();  // now under the worker's control
    await page.waitForSelector('#chirpel-window .waveform');
    expect(await page.evaluate(() => !!navigator.serviceWorker.controller),
           'the service worker controls the page');
    const devtools = await context.newCDPSession(page);
    // A test browser's contexts are all private windows, where nothing is installed.
    const {installabilityErrors} = await devtools.send('Page.getInstallabilityErrors');
    const errors = installabilityErrors.filter((error) => error.errorId !== 'in-incognito');
    expect(errors.length === 0, 'Chromium would not install the page: ' + JSON.stringify(errors));
    const manifest = await devtools.send('Page.getAppManifest');
    expect(manifest.errors.length === 0, 'the manifest: ' + JSON.stringify(manifest.errors));
    server.stop();
    await context.setOffline(true);
    await page.reload();
    await page.waitForSelector('#chirpel-window .waveform');
    await played(page, 1);
    const heard = await playedCount(page);
    await page.getByRole('button', {name: 'Play', exact: true}).click();
    const sound = await played(page, heard + 1);
    expect(sound.length > 0 && sound.some((sample) => sample !== 0), 'the page plays offline');
    await context.close();
    console.log('ok: installable; offline, the page loads from its service worker and plays');
  }
});
