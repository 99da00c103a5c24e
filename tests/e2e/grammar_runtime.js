// The grammar runtime as the download server offers it to the end-to-end suites: an archive made
// at test time from the LanguageTool stand-in built with the tests (tests/fakes/languagetool/,
// packed as build-test/tests/grammar/fake-lt/languagetool-server.jar) and a launcher that runs
// the system Java, and the arguments that have velmaris-fake-download-server serve both. The
// stand-in reports a grammar finding for each of a few everyday mistakes of a text ("Ils mange",
// "les enfant mange", "suis aller", "aller a").
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir } from './harness.js';

export const grammarArchivePath = '/grammar/lt6.6-jre17-fr1-linux-x64.zip';

function systemJava() {
  return fs.realpathSync(execFileSync('sh', ['-c', 'command -v java']).toString().trim());
}

// Builds the archive under `scratch` and answers the server arguments (PATH STATUS BODY...).
export function grammarRuntimeServerArgs(scratch) {
  const root = path.join(scratch, 'grammar-archive');
  fs.mkdirSync(path.join(root, 'jre', 'bin'), { recursive: true });
  fs.mkdirSync(path.join(root, 'lt'), { recursive: true });
  const java = path.join(root, 'jre', 'bin', 'java');
  fs.writeFileSync(java, `#!/bin/sh\nexec '${systemJava()}' -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Xmx64m "$@"\n`);
  fs.chmodSync(java, 0o755);
  fs.copyFileSync(path.join(buildDir, 'tests', 'grammar', 'fake-lt', 'languagetool-server.jar'),
    path.join(root, 'lt', 'languagetool-server.jar'));
  const archive = path.join(scratch, 'grammar.zip');
  fs.rmSync(archive, { force: true });
  execFileSync('zip', ['-q', '-r', archive, 'jre', 'lt'], { cwd: root });
  const bytes = fs.readFileSync(archive);
  const manifest = {
    version: 'lt6.6-jre17-fr1',
    variants: {
      'linux-x64': {
        url: `{origin}${grammarArchivePath}`,
        sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
        bytes: bytes.length,
      },
    },
  };
  return ['/grammar/languagetool-runtime.json', '200', JSON.stringify(manifest), grammarArchivePath, '200', `@${archive}`];
}
