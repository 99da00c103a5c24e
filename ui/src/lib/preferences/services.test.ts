import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { notices } from '../shell/notices';
import { appPreferences, testing as preferencesTesting } from '../state/preferences';
import { CacheController, cacheSubtitle, formatCacheSize, parseLimitText, proxyFileName, usagePercent, GB, type CacheEntry } from './cache';
import { setPreferencesPorts, testing as preferencesPortsTesting } from './ports';
import { CHECK_FAILED, UpdateCheck, channelDisplayName, runningChannel, switchToChannel, targetChannel } from './update';
import { clearMocks, mockIPC } from '../testing/ipc-mock';

const entry = (key: string, size: number): CacheEntry => ({
	sourceKey: key,
	sourcePath: `/films/${key}.mov`,
	proxyPath: `/cache/${key}/master.m3u8`,
	sizeBytes: size,
	lastUsed: 1_700_000_000,
	projectIds: ['p']
});

beforeEach(() => {
	preferencesTesting.reset();
	preferencesPortsTesting.reset();
	notices.set([]);
});
afterEach(() => {
	vi.restoreAllMocks();
	vi.useRealTimers();
});

describe('cache formats', () => {
	it.each([
		[0, '0 B'],
		[500, '0 KB'],
		[1_572_864, '2 MB'],
		[1_610_612_736, '1.50 GB'],
		[21_474_836_480, '20.00 GB']
	])('%i bytes read %s', (bytes, text) => expect(formatCacheSize(bytes)).toBe(text));

	it.each([
		['2.7', 2],
		['0', null],
		['', null],
		['abc', null],
		['900', 900]
	])('limit text %j asks for %s GB', (text, gb) => expect(parseLimitText(text)).toBe(gb));

	it('reads usage, subtitles and names', () => {
		expect(usagePercent(30 * GB, 20)).toBe(100);
		expect(usagePercent(5, 0)).toBe(0);
		expect(cacheSubtitle([entry('a', 1_572_864)], false)).toBe('1 PROXY · 2 MB UTILISÉS');
		expect(cacheSubtitle([entry('a', 1), entry('b', 1)], false).startsWith('2 PROXYS')).toBe(true);
		expect(cacheSubtitle([], true)).toBe('CHARGEMENT…');
		expect(cacheSubtitle([], false)).toBe('AUCUN PROXY EN CACHE');
		expect(proxyFileName('C:\\films\\scène.mov')).toBe('scène.mov');
		expect(proxyFileName('/films/')).toBe('/films/');
	});
});

describe('cache section', () => {
	function fakeBackEnd(limit = 21_474_836_480) {
		const calls: [string, unknown][] = [];
		let list = [entry('a', 500), entry('b', 1_572_864)];
		const refuse = new Set<string>();
		const call = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
			calls.push([cmd, args]);
			if (refuse.has(cmd)) throw 'Impossible d’enregistrer l’index du cache';
			if (cmd === 'proxy_list_cache') return list as T;
			if (cmd === 'proxy_get_cache_size_limit') return limit as T;
			if (cmd === 'proxy_set_cache_size_limit') limit = (args as { bytes: number }).bytes;
			if (cmd === 'proxy_invalidate') list = list.filter((e) => e.sourceKey !== (args as { sourceKey: string }).sourceKey);
			if (cmd === 'proxy_purge_all') list = [];
			return null as T;
		};
		return { calls, call, refuse };
	}

	it('loads the list and shows the default limit as 20', async () => {
		const be = fakeBackEnd();
		const c = new CacheController(be.call);
		await c.load();
		expect(get(c.view)).toMatchObject({ loading: false, limitGb: 20, limitText: '20' });
		expect(get(c.view).entries).toHaveLength(2);
	});

	it('sends the whole gigabytes typed, restores bad text, and puts a refused limit back with its notice', async () => {
		const be = fakeBackEnd();
		const c = new CacheController(be.call);
		await c.load();
		c.setLimitText('2.7');
		await c.commitLimit();
		expect(be.calls.at(-1)).toEqual(['proxy_set_cache_size_limit', { bytes: 2_147_483_648 }]);
		expect(get(c.view).limitText).toBe('2');
		c.setLimitText('0');
		await c.commitLimit();
		expect(get(c.view).limitText).toBe('2');
		be.refuse.add('proxy_set_cache_size_limit');
		c.setLimitText('7');
		await c.commitLimit();
		expect(get(c.view)).toMatchObject({ limitGb: 2, limitText: '2' });
		expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: 'Limite du cache non modifiée : Impossible d’enregistrer l’index du cache' });
	});

	it('asks before deleting until told not to, and keeps the confirmation open on a failure', async () => {
		const be = fakeBackEnd();
		const c = new CacheController(be.call);
		await c.load();
		await c.requestDelete(get(c.view).entries[0]);
		expect(get(c.view).confirmation?.kind).toBe('delete-one');
		be.refuse.add('proxy_invalidate');
		await c.confirm(true);
		expect(get(c.view).confirmation?.kind).toBe('delete-one');
		expect(get(appPreferences).dismissedDialogs).toEqual({ 'cache-delete-one': true });
		be.refuse.clear();
		await c.confirm(false);
		expect(get(c.view).confirmation).toBeNull();
		expect(get(c.view).entries.map((e) => e.sourceKey)).toEqual(['b']);

		await c.requestDelete(get(c.view).entries[0]);
		expect(get(c.view).confirmation).toBeNull();
		expect(be.calls.filter(([cmd]) => cmd === 'proxy_invalidate')).toHaveLength(3);
		await c.requestPurge();
		expect(get(c.view).confirmation?.kind).toBe('purge-all');
	});

	it('ends loading after a failed load, keeping what was shown', async () => {
		const be = fakeBackEnd();
		const c = new CacheController(be.call);
		await c.load();
		be.refuse.add('proxy_list_cache');
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await c.load();
		expect(get(c.view)).toMatchObject({ loading: false, limitGb: 20 });
		expect(get(c.view).entries).toHaveLength(2);
	});
});

describe('update check', () => {
	it.each([
		['1.10.0', 'stable', 'beta'],
		['1.11.0-beta.2', 'beta', 'stable']
	])('build %s runs %s and offers %s', (version, running, target) => {
		expect(runningChannel(version)).toBe(running);
		expect(targetChannel(version)).toBe(target);
	});

	it('checks the running channel after the before-install hook', async () => {
		const order: string[] = [];
		setPreferencesPorts({ beforeUpdateInstall: async () => void order.push('hook') });
		const call = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
			order.push(`${cmd} ${JSON.stringify(args)}`);
			return false;
		}) as never;
		vi.useFakeTimers();
		const check = new UpdateCheck(call);
		await check.run('1.11.0-beta.2');
		expect(order).toEqual(['hook', 'check_and_install_update {"channel":"beta"}']);
		expect(get(check.state)).toBe('none');
		await vi.advanceTimersByTimeAsync(3000);
		expect(get(check.state)).toBe('idle');
		expect(channelDisplayName('beta')).toBe('bêta');
	});

	it('switches channel only once the before-install hook has run, and not at all when it fails', async () => {
		const order: string[] = [];
		mockIPC((cmd, args) => {
			order.push(`${cmd} ${JSON.stringify(args)}`);
			return true;
		});
		try {
			setPreferencesPorts({ beforeUpdateInstall: async () => void order.push('hook') });
			await switchToChannel('beta');
			expect(order).toEqual(['hook', 'force_install_channel {"channel":"beta"}']);
			vi.spyOn(console, 'error').mockImplementation(() => {});
			setPreferencesPorts({ beforeUpdateInstall: () => Promise.reject(new Error('écriture impossible')) });
			await switchToChannel('beta');
			expect(order).toHaveLength(2);
			expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: 'Bascule impossible : écriture impossible' });
		} finally {
			clearMocks();
		}
	});

	it('shows the failure and goes back to "Vérifier"', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const check = new UpdateCheck((async () => {
			throw 'endpoint injoignable';
		}) as never);
		await check.run('1.10.0');
		expect(get(check.state)).toBe('idle');
		expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: CHECK_FAILED });
	});
});
