import { afterEach, describe, expect, it } from 'vitest';
import { ACCOUNT_SERVICE_KEY, DEFAULT_ACCOUNT_SERVICE_URL, accountServiceBase, isAccountServiceAddress, setHostCloudOrigin } from './accountService';

afterEach(() => {
	setHostCloudOrigin(null);
	localStorage.removeItem(ACCOUNT_SERVICE_KEY);
});

describe('the service address', () => {
	it("follows the host's cloud origin once known, a stored address only when it names the same origin", () => {
		const cases: [string | null, string | null, string][] = [
			[null, null, DEFAULT_ACCOUNT_SERVICE_URL],
			[null, 'http://127.0.0.1:4000/', 'http://127.0.0.1:4000'],
			['https://cloud.velmaris.app', null, 'https://cloud.velmaris.app'],
			['http://127.0.0.1:4000', 'http://127.0.0.1:4000', 'http://127.0.0.1:4000'],
			['http://127.0.0.1:4000', 'http://127.0.0.1:5000', 'http://127.0.0.1:4000'],
			['http://127.0.0.1:4000/', 'https://ailleurs.example', 'http://127.0.0.1:4000']
		];
		for (const [host, stored, expected] of cases) {
			setHostCloudOrigin(host);
			if (stored) localStorage.setItem(ACCOUNT_SERVICE_KEY, stored);
			else localStorage.removeItem(ACCOUNT_SERVICE_KEY);
			expect(accountServiceBase(), `${host} ${stored}`).toBe(expected);
		}
		expect(isAccountServiceAddress('ws://127.0.0.1:4000/api/v1/projects/x/room')).toBe(true);
		expect(isAccountServiceAddress('https://ailleurs.example/api')).toBe(false);
	});
});
