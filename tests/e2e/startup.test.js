// Start-up failures of the real binary, before any window exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appBinary, execFileAsync, testEnvironment } from './harness.js';

test('without a display the start-up stops with status 101 and says why', async () => {
  const context = testEnvironment('');
  const env = { ...context.env };
  delete env.DISPLAY;
  try {
    await execFileAsync(appBinary, [], { env, timeout: 30000 });
    assert.fail('the application started without a display');
  } catch (err) {
    assert.equal(err.code, 101, `status ${err.code}, stderr: ${err.stderr}`);
    assert.match(err.stderr, /error while building the application: cannot open the display/);
  } finally {
    context.remove();
  }
});
