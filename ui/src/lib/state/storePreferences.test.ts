import { afterEach, expect, it } from 'vitest';
import { appPreferences, defaultPreferences } from './preferences';
import { ports, testing as storePortsTesting } from './ports';

afterEach(() => storePortsTesting.reset());

it('the project store reads the current preferences', () => {
	appPreferences.set({ ...defaultPreferences(), preRollSec: 4, defaultSignDurationSec: 9 });
	expect(ports.preferences.get()).toMatchObject({ preRollSec: 4, defaultSignDurationSec: 5 });
});
