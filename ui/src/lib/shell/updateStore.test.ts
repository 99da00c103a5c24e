import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { clearMocks, emitMockEvent, mockCalls, mockIPC } from '../testing/ipc-mock';
import { notices } from './notices';
import { compareVersions } from './version';
import { initUpdateStore, installUpdate, poll, testing as updateStoreTesting, switchChannel, updateStatus } from './updateStore';

let version = '1.10.0';
let answers: Record<string, () => unknown> = {};

beforeEach(() => {
	updateStoreTesting.reset();
	notices.set([]);
	answers = {};
	mockIPC((cmd) => {
		if (cmd === 'plugin:app|version') return version;
		if (answers[cmd]) return answers[cmd]();
		return null;
	});
});
afterEach(() => {
	updateStoreTesting.reset();
	clearMocks();
	vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('update store', () => {
	it('follows the back end events: announced, progress, finished', async () => {
		await initUpdateStore();
		expect(get(updateStatus).currentVersion).toBe('1.10.0');
		emitMockEvent('update-download-progress', { event: 'Progress', data: { chunkLength: 10 } });
		await flush();
		// Progress before any Started: bytes grow, percent stays 0.
		expect(get(updateStatus)).toMatchObject({ downloadedBytes: 10, downloadProgress: 0 });
		emitMockEvent('update-available', { version: '1.11.0' });
		await flush();
		expect(get(updateStatus)).toMatchObject({ uiState: 'downloading', availableVersion: '1.11.0', downloadedBytes: 0 });
		emitMockEvent('update-download-progress', { event: 'Started', data: { contentLength: 200 } });
		emitMockEvent('update-download-progress', { event: 'Progress', data: { chunkLength: 50 } });
		await flush();
		expect(get(updateStatus).downloadProgress).toBe(25);
		emitMockEvent('update-download-progress', { event: 'Finished', data: null });
		await flush();
		expect(get(updateStatus)).toMatchObject({ uiState: 'ready', downloadProgress: 100 });
	});

	it('subscribes once however often it is started', async () => {
		await initUpdateStore();
		await initUpdateStore();
		expect(mockCalls().filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(2);
	});

	it('polls with the beta channel of a beta build, never while available', async () => {
		version = '2.0.0-beta.1';
		answers.check_for_update_only = () => '2.0.0-beta.2';
		await initUpdateStore();
		await poll();
		expect(get(updateStatus)).toMatchObject({ uiState: 'available', availableVersion: '2.0.0-beta.2' });
		const polls = () => mockCalls().filter((c) => c.cmd === 'check_for_update_only');
		expect(polls()[0].args).toEqual({ channel: 'beta' });
		await poll();
		expect(polls()).toHaveLength(1);
		version = '1.10.0';
	});

	it('install: nothing to install returns to idle; a failure keeps the known version', async () => {
		await initUpdateStore();
		answers.check_and_install_update = () => false;
		updateStatus.update((s) => ({ ...s, availableVersion: '1.11.0', uiState: 'available' }));
		await installUpdate();
		expect(get(updateStatus)).toMatchObject({ uiState: 'idle', availableVersion: null });
		expect(mockCalls().find((c) => c.cmd === 'check_and_install_update')!.args).toEqual({});
		answers.check_and_install_update = () => {
			throw new Error('réseau');
		};
		updateStatus.update((s) => ({ ...s, availableVersion: '1.11.0', uiState: 'available' }));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await installUpdate();
		expect(get(updateStatus).uiState).toBe('available');
	});

	it('install is ignored while downloading', async () => {
		updateStatus.update((s) => ({ ...s, uiState: 'downloading' }));
		await installUpdate();
		expect(mockCalls().some((c) => c.cmd === 'check_and_install_update')).toBe(false);
	});

	it('switchChannel without a version warns with the channel name; a failure shows the error', async () => {
		answers.force_install_channel = () => false;
		await switchChannel('beta');
		expect(get(updateStatus).uiState).toBe('idle');
		expect(get(notices).at(-1)).toMatchObject({ kind: 'warn', message: 'Aucune version beta disponible pour le moment.' });
		answers.force_install_channel = () => {
			throw new Error('refusé');
		};
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await switchChannel('stable');
		expect(get(notices).at(-1)).toMatchObject({ kind: 'error', message: 'Bascule impossible : refusé' });
	});
});

describe('compareVersions', () => {
	it.each([
		['1.2.3', '1.2.4', -1],
		['1.10.0', '1.9.9', 1],
		['1.0.0', '1.0.0-beta.1', 1],
		['1.0.0-beta.2', '1.0.0-beta.10', -1],
		['1.0.0-1', '1.0.0-alpha', -1],
		['1.0.0-alpha', '1.0.0-beta', -1],
		['1.0.0-beta', '1.0.0-beta.1', -1],
		['1.0.0+build', '1.0.0', 0]
	])('%s vs %s', (a, b, sign) => {
		expect(Math.sign(compareVersions(a, b))).toBe(sign);
	});
});
