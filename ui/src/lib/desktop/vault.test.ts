import { afterEach, describe, expect, it } from 'vitest';
import { clearMocks, mockCalls, mockIPC } from '../testing/ipc-mock';
import { Vault } from './vault';

afterEach(() => clearMocks());

describe('vault client', () => {
	it('names the snapshot and client on every call and moves values as UTF-8 bytes', async () => {
		const records = new Map<string, number[]>();
		mockIPC((cmd, args) => {
			if (cmd === 'plugin:vault|save_store_record') records.set(args.key, args.value);
			if (cmd === 'plugin:vault|get_store_record') return records.get(args.key) ?? null;
			return null;
		});
		const vault = await Vault.load('/data/vault.hold', 'pw');
		const client = await vault.createClient('velmaris');
		await client.insert('user-name', 'Éloïse');
		expect(records.get('user-name')).toEqual(Array.from(new TextEncoder().encode('Éloïse')));
		expect(await client.get('user-name')).toBe('Éloïse');
		expect(await client.get('bearer-token')).toBeNull();
		await vault.save();
		expect(mockCalls().map((c) => c.cmd)).toEqual([
			'plugin:vault|initialize',
			'plugin:vault|create_client',
			'plugin:vault|save_store_record',
			'plugin:vault|get_store_record',
			'plugin:vault|get_store_record',
			'plugin:vault|save'
		]);
		expect(mockCalls()[0].args).toEqual({ snapshotPath: '/data/vault.hold', password: 'pw' });
		expect(mockCalls()[3].args).toEqual({ snapshotPath: '/data/vault.hold', client: 'velmaris', key: 'user-name' });
	});
});
