// web.package: packs build-web/package/ with npm pack, installs the tarball into a new project
// with no network, and runs package.test.mjs there under Node's test runner.
//   node package_test.mjs PACKAGE_DIR CHIRPEL_CLI TSC
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [packageDir, cli, tsc] = process.argv.slice(2).map((p) => resolve(p));
const here = dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'chirpel-npm-'));
const npm = (args, cwd) => execFileSync('npm', [...args, '--cache', join(scratch, 'cache'),
  '--offline', '--no-audit', '--no-fund', '--loglevel', 'error'], { cwd, encoding: 'utf8' });
try {
  const { name, version } = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
  npm(['pack', packageDir, '--pack-destination', scratch], scratch);
  const tarball = join(scratch, `${name}-${version}.tgz`);
  const project = join(scratch, 'game');
  execFileSync('mkdir', [project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'game', private: true, type: 'module' }));
  npm(['install', tarball], project);
  copyFileSync(join(here, 'package.test.mjs'), join(project, 'package.test.mjs'));
  execFileSync(process.execPath, ['--test', 'package.test.mjs'], {
    cwd: project, stdio: 'inherit', env: { ...process.env, CHIRPEL_CLI: cli, TSC: tsc } });
} catch (e) {
  if (e.stdout) process.stdout.write(e.stdout);
  if (e.stderr) process.stderr.write(e.stderr);
  process.exitCode = 1;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
