import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryFs } from '../testing/memoryFs';
import { FakeEventBus, FakeVaultStore } from '../testing/fakeVault';
import {
	bridge,
	deleteBearerToken,
	getBearerToken,
	getOrCreateDeviceId,
	getStoredUserName,
	initVaultOwner,
	testing as tokenVaultTesting,
	storeBearerToken,
	storeUserName
} from './tokenVault';

const DATA = '/data';
const HOLD = `${DATA}/vault.hold`;
let fs: MemoryFs;
let vaults: FakeVaultStore;
let relay: (string | null)[];
let bus: FakeEventBus;
let isOwner: boolean;
let password: string;
let uuid: number;

beforeEach(() => {
	tokenVaultTesting.reset();
	fs = new MemoryFs([DATA]);
	vaults = new FakeVaultStore(fs);
	relay = [];
	bus = new FakeEventBus();
	isOwner = true;
	password = 'pw';
	uuid = 0;
	tokenVaultTesting.setDeps({
		isOwnerWindow: () => isOwner,
		password: async () => password,
		openVault: (p, pw) => vaults.open(p, pw),
		appDataDir: async () => DATA,
		fs,
		setRelayAuth: async (t) => {
			relay.push(t);
		},
		emit: (e, p) => bus.emit(e, p),
		listen: (e, h) => bus.listen(e, h),
		randomUUID: () => `0000000${++uuid}-aaaa-4bbb-8ccc-dddddddddddd`,
		sleep: async () => {}
	});
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
});

const logged = () =>
	[console.info, console.warn, console.error, console.debug].flatMap((f) => (f as unknown as { mock: { calls: unknown[][] } }).mock.calls.flat().map(String)).join('\n');

describe('owner', () => {
	it('stores, reads and deletes the token, handing it to the relay, never logging it', async () => {
		await storeBearerToken('secret-token-123');
		await storeUserName('Alice');
		expect(vaults.record(HOLD, 'bearer-token')).toBe('secret-token-123');
		expect(await getBearerToken()).toBe('secret-token-123');
		await deleteBearerToken();
		expect(vaults.record(HOLD, 'bearer-token')).toBeUndefined();
		expect(vaults.record(HOLD, 'user-name')).toBeUndefined();
		expect(await getBearerToken()).toBeNull();
		expect(relay).toEqual(['secret-token-123', 'secret-token-123', null, null]);
		expect(logged()).not.toContain('secret-token-123');
		expect(logged()).toContain('storeBearerToken appelé (token length: 16 )');
	});

	it('a failed save rejects the store and the delete', async () => {
		await storeBearerToken('t1');
		vaults.failSave = true;
		await expect(storeBearerToken('t2')).rejects.toBe('failed to write the snapshot');
		await expect(deleteBearerToken()).rejects.toBe('failed to write the snapshot');
		// The relay lost the token before the vault was touched.
		expect(relay.at(-1)).toBeNull();
		// The file still holds the old token: the caller must not take this for a sign-out.
		expect(vaults.record(HOLD, 'bearer-token')).toBe('t1');
	});

	it('a vault sealed with another password is set aside and the next read answers null', async () => {
		await storeBearerToken('t1');
		tokenVaultTesting.reset();
		tokenVaultTesting.setDeps({
			isOwnerWindow: () => true,
			password: async () => 'other',
			openVault: (p, pw) => vaults.open(p, pw),
			appDataDir: async () => DATA,
			fs,
			setRelayAuth: async () => {},
			randomUUID: () => '12345678-0000-4000-8000-000000000000',
			sleep: async () => {}
		});
		expect(await getBearerToken()).toBeNull();
		expect(fs.files.has(`${HOLD}.corrupt-12345678`)).toBe(true);
		expect(await getOrCreateDeviceId()).toBe('12345678-0000-4000-8000-000000000000');
	});

	it('keeps the device id once made and falls back to a session id when it cannot be stored', async () => {
		const id = await getOrCreateDeviceId();
		expect(await getOrCreateDeviceId()).toBe(id);
		vaults.failInsert = true;
		tokenVaultTesting.reset();
		tokenVaultTesting.setDeps({ isOwnerWindow: () => true, password: async () => 'pw', openVault: (p, pw) => vaults.open(p, pw), appDataDir: async () => DATA, fs, setRelayAuth: async () => {}, randomUUID: () => 'fresh', sleep: async () => {} });
		expect(await getOrCreateDeviceId()).toBe(id);
	});
});

describe('bridge', () => {
	it('a splash window reaches the owner, and a failed store reaches it as a rejection', async () => {
		await initVaultOwner();
		isOwner = false;
		await storeBearerToken('from-splash');
		expect(vaults.record(HOLD, 'bearer-token')).toBe('from-splash');
		expect(await getStoredUserName()).toBeNull();
		vaults.failSave = true;
		await expect(storeBearerToken('x')).rejects.toThrow('failed to write the snapshot');
		await expect(deleteBearerToken()).rejects.toThrow('failed to write the snapshot');
		expect(vaults.record(HOLD, 'bearer-token')).toBe('from-splash');
	});

	it('answers an unknown op with its error and nothing', async () => {
		await initVaultOwner();
		isOwner = false;
		expect(await bridge('nope' as never)).toBeUndefined();
		expect(console.warn).toHaveBeenCalledWith('[vault-bridge] owner reported error for', 'nope', 'Unknown vault op: nope');
	});

	it('retries until the owner registers, and gives up after 60 s', async () => {
		vi.useFakeTimers();
		isOwner = false;
		const early = storeBearerToken('late-owner');
		await vi.advanceTimersByTimeAsync(3_100);
		isOwner = true;
		await initVaultOwner();
		isOwner = false;
		await vi.advanceTimersByTimeAsync(1_600);
		await early;
		expect(vaults.record(HOLD, 'bearer-token')).toBe('late-owner');

		tokenVaultTesting.reset();
		tokenVaultTesting.setDeps({ isOwnerWindow: () => false, emit: (e, p) => bus.emit(e, p), listen: (e, h) => bus.listen(e, h) });
		const lost = getOrCreateDeviceId().catch((e: Error) => e.message);
		await vi.advanceTimersByTimeAsync(61_000);
		expect(await lost).toBe('[vault-bridge] owner window did not answer "getOrCreateDeviceId" after 40 attempts (60s)');
	});
});
