import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, invoke, invokeRaw, listen, once, RAW_IPC_BASE, readFile } from './ipc';
import contract from './ipc-contract.json';
import {
	clearMocks,
	emitMockEvent,
	mockCalls,
	mockIPC,
	mockRegistrations
} from './testing/ipc-mock';

afterEach(() => {
	clearMocks();
});

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
	it('sends the command and its arguments and resolves with the value', async () => {
		mockIPC((cmd, args) => {
			if (cmd === 'add') return args.a + args.b;
			if (cmd === 'nothing') return undefined;
			if (cmd === 'record') return { name: 'é « » \u2028', list: [1, null] };
			throw `unknown ${cmd}`;
		});
		await expect(invoke<number>('add', { a: 2, b: 3 })).resolves.toBe(5);
		await expect(invoke('nothing')).resolves.toBeNull();
		await expect(invoke('record')).resolves.toEqual({ name: 'é « » \u2028', list: [1, null] });
		expect(mockCalls().map((c) => c.args)).toEqual([{ a: 2, b: 3 }, {}, {}]);
	});

	it.each([
		['a French sentence', 'Projet introuvable.'],
		['a tagged record', { kind: 'Http', status: 413, body: 'trop gros' }],
		['an empty string', '']
	])('rejects with the error value as it is: %s', async (_label, error) => {
		mockIPC(() => {
			throw error;
		});
		await expect(invoke('fail')).rejects.toEqual(error);
	});

	it('turns a thrown Error of the handler into its message, like the host', async () => {
		mockIPC(async () => {
			throw new Error('state not managed');
		});
		await expect(invoke('x')).rejects.toBe('state not managed');
	});

	it('settles concurrent calls independently, whatever order the replies come in', async () => {
		mockIPC(async (_cmd, args) => {
			await new Promise((r) => setTimeout(r, args.delay));
			return args.delay;
		});
		const results = await Promise.all([30, 0, 10].map((delay) => invoke('wait', { delay })));
		expect(results).toEqual([30, 0, 10]);
	});

	it('rejects with a text when there is no host bridge', async () => {
		await expect(invoke('anything')).rejects.toMatch(/Pont IPC indisponible/);
	});

	it.each([
		['not JSON', 'oops'],
		['neither ok nor error', '{"value":1}'],
		['an array', '[1]'],
		['null', 'null']
	])('rejects a malformed reply (%s) instead of resolving', async (_label, reply) => {
		window.webkit = { messageHandlers: { velmaris: { postMessage: async () => reply } } };
		try {
			await expect(invoke('cmd')).rejects.toBe('Réponse IPC invalide pour « cmd »');
		} finally {
			delete window.webkit;
		}
	});

	it('rejects with the text of a bridge failure', async () => {
		window.webkit = {
			messageHandlers: {
				velmaris: { postMessage: () => Promise.reject(new Error('handler gone')) }
			}
		};
		try {
			await expect(invoke('cmd')).rejects.toBe('handler gone');
		} finally {
			delete window.webkit;
		}
	});

	it('posts exactly the documented message text', async () => {
		const postMessage = vi.fn(async () => '{"ok":true}');
		window.webkit = { messageHandlers: { velmaris: { postMessage } } };
		try {
			await invoke('save_file', { path: '/tmp/a', skip: undefined, n: 1 });
			expect(postMessage).toHaveBeenCalledWith('{"cmd":"save_file","args":{"path":"/tmp/a","n":1}}');
		} finally {
			delete window.webkit;
		}
	});
});

describe('invokeRaw', () => {
	it('posts the bytes untouched to the raw scheme and unwraps the answer', async () => {
		const seen: Uint8Array[] = [];
		mockIPC((cmd, _args, body) => {
			expect(cmd).toBe('append_band_tile');
			seen.push(body!);
			return body!.length;
		});
		const bytes = new Uint8Array([0, 1, 2, 255, 0, 128]);
		await expect(invokeRaw<number>('append_band_tile', bytes)).resolves.toBe(6);
		await expect(invokeRaw<number>('append_band_tile', bytes.buffer)).resolves.toBe(6);
		await expect(invokeRaw<number>('append_band_tile', new Uint8Array(0))).resolves.toBe(0);
		expect(seen.map((b) => [...b])).toEqual([[0, 1, 2, 255, 0, 128], [0, 1, 2, 255, 0, 128], []]);
	});

	it('sends a Blob of several parts as one body, read into bytes first (never a Blob body)', async () => {
		const seen: number[][] = [];
		mockIPC((_cmd, _args, body) => {
			seen.push([...body!]);
			return body!.length;
		});
		const parts = new Blob(['{"a":1}\n', new Uint8Array([0, 255]), new Float32Array([1]) as BlobPart]);
		const fetchSpy = vi.spyOn(globalThis, 'fetch');
		await expect(invokeRaw<number>('write_take_file', parts)).resolves.toBe(14);
		expect(fetchSpy.mock.calls[0][1]!.body).toBeInstanceOf(Uint8Array);
		expect(seen).toEqual([[...new TextEncoder().encode('{"a":1}\n'), 0, 255, 0, 0, 128, 63]]);
	});

	it('rejects with the error of a raw command', async () => {
		mockIPC(() => {
			throw 'Tuile incomplète: 4 octets, 8 attendus';
		});
		await expect(invokeRaw('append_band_tile', new Uint8Array(4))).rejects.toBe(
			'Tuile incomplète: 4 octets, 8 attendus'
		);
	});

	it('uses the documented request shape and reports a malformed answer with its status', async () => {
		const original = globalThis.fetch;
		const fake = vi.fn(async () => new Response('Internal', { status: 500 }));
		globalThis.fetch = fake as unknown as typeof fetch;
		try {
			await expect(invokeRaw('set_band_sidebar', new Uint8Array([7]))).rejects.toBe(
				'Réponse IPC invalide pour « set_band_sidebar » (HTTP 500)'
			);
			expect(fake).toHaveBeenCalledWith(RAW_IPC_BASE + 'set_band_sidebar', {
				method: 'POST',
				body: new Uint8Array([7]),
				headers: { 'Content-Type': 'application/octet-stream' }
			});
		} finally {
			globalThis.fetch = original;
		}
	});

	it('rejects when the raw scheme cannot be reached', async () => {
		const original = globalThis.fetch;
		globalThis.fetch = (async () => {
			throw new TypeError('Load failed');
		}) as typeof fetch;
		try {
			await expect(invokeRaw('set_export_watermark', new Uint8Array(1))).rejects.toBe(
				'Commande « set_export_watermark » injoignable : Load failed'
			);
		} finally {
			globalThis.fetch = original;
		}
	});
});

describe('readFile', () => {
	it('posts its arguments as the raw body and resolves with the bytes of the answer', async () => {
		mockIPC((cmd, _args, body) => {
			if (cmd !== contract.readFile.cmd) throw `unknown ${cmd}`;
			const args = JSON.parse(new TextDecoder().decode(body));
			if (args.path === '/projets/film.rezeru') return new Uint8Array([0, 1, 255, 10]);
			throw `failed to open "${args.path}": No such file or directory (os error 2)`;
		});
		const bytes = await readFile('/projets/film.rezeru');
		expect(bytes).toBeInstanceOf(Uint8Array);
		expect([...bytes]).toEqual([0, 1, 255, 10]);
		const sent = mockCalls()[0];
		expect(sent.cmd).toBe('plugin:fs|read_file');
		expect(JSON.parse(new TextDecoder().decode(sent.body))).toEqual({ path: '/projets/film.rezeru' });
		await expect(readFile('/absent', { baseDir: 14 })).rejects.toBe(
			'failed to open "/absent": No such file or directory (os error 2)'
		);
		expect(JSON.parse(new TextDecoder().decode(mockCalls()[1].body))).toEqual({
			path: '/absent',
			options: { baseDir: 14 }
		});
	});
});

describe('events', () => {
	it('uses the argument keys of the shared contract, which the host reads too', async () => {
		mockIPC(() => null);
		const unlisten = await listen('proxy:progress', () => {});
		unlisten();
		await tick();
		const [listenCall, unlistenCall] = mockCalls();
		expect(Object.keys(listenCall.args)).toEqual([contract.listen.event]);
		expect(Object.keys(unlistenCall.args).sort()).toEqual(
			[contract.unlisten.event, contract.unlisten.id].sort()
		);
		expect(mockRegistrations()).toEqual([]);
	});

	it('logs a refused unlisten instead of hiding it', async () => {
		mockIPC(
			(cmd) => {
				if (cmd === contract.listen.cmd) return 4;
				if (cmd === contract.unlisten.cmd) throw 'command plugin:event|unlisten missing required key eventId';
				return null;
			},
			{ mockEvents: false }
		);
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const unlisten = await listen('x', () => {});
		unlisten();
		await vi.waitFor(() => expect(error).toHaveBeenCalled());
		expect(String(error.mock.calls[0][0])).toMatch(/\[ipc\].*x/);
	});

	it('registers with the host, dispatches deliveries and stops after unlisten', async () => {
		mockIPC(() => null);
		const seen: unknown[] = [];
		const unlisten = await listen<{ percent: number }>('proxy:progress', (e) => {
			expect(e.event).toBe('proxy:progress');
			seen.push(e.payload);
		});
		expect(mockRegistrations()).toEqual(['proxy:progress']);

		emitMockEvent('proxy:progress', { percent: 10 });
		emitMockEvent('proxy:complete', { jobId: 'j' });
		emitMockEvent('proxy:progress', { percent: 20 });
		expect(seen).toEqual([{ percent: 10 }, { percent: 20 }]);

		unlisten();
		unlisten();
		emitMockEvent('proxy:progress', { percent: 30 });
		expect(seen).toHaveLength(2);
		await tick();
		expect(mockRegistrations()).toEqual([]);
		const unlistenCalls = mockCalls().filter((c) => c.cmd === 'plugin:event|unlisten');
		expect(unlistenCalls).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'proxy:progress', eventId: 1 } }]);
	});

	it('hands one delivery to every handler of the event, even if one throws', async () => {
		mockIPC(() => null);
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const order: string[] = [];
		const a = await listen('splash-payload-ready', () => {
			order.push('a');
			throw new Error('boom');
		});
		const b = await listen('splash-payload-ready', (e) => order.push(`b:${JSON.stringify(e.payload)}`));
		emitMockEvent('splash-payload-ready', null);
		window.__velmaris_event!('splash-payload-ready');
		expect(order).toEqual(['a', 'b:null', 'a', 'b:null']);
		expect(error).toHaveBeenCalled();
		a();
		b();
	});

	it('keeps other handlers when one unlistens during dispatch', async () => {
		mockIPC(() => null);
		const seen: string[] = [];
		let first: () => void = () => {};
		first = await listen('x', () => {
			seen.push('first');
			first();
		});
		const second = await listen('x', () => seen.push('second'));
		emitMockEvent('x', 1);
		emitMockEvent('x', 2);
		expect(seen).toEqual(['first', 'second', 'second']);
		second();
	});

	it('once fires a single time and undoes its registration', async () => {
		mockIPC(() => null);
		const handler = vi.fn();
		await once('update-available', handler);
		emitMockEvent('update-available', { version: '1.11.0' });
		emitMockEvent('update-available', { version: '1.12.0' });
		expect(handler).toHaveBeenCalledTimes(1);
		expect(handler).toHaveBeenCalledWith({ event: 'update-available', payload: { version: '1.11.0' } });
		await tick();
		expect(mockRegistrations()).toEqual([]);
	});

	it('once handles an event that arrives while its registration is pending', async () => {
		let release: (id: number) => void = () => {};
		mockIPC(
			(cmd) => {
				if (cmd === 'plugin:event|listen') return new Promise<number>((r) => (release = r));
				return null;
			},
			{ mockEvents: false }
		);
		const handler = vi.fn();
		const pending = once('open-project-file', handler);
		await tick();
		emitMockEvent('open-project-file', { path: '/a.rezeru' });
		emitMockEvent('open-project-file', { path: '/b.rezeru' });
		release(7);
		await pending;
		expect(handler).toHaveBeenCalledTimes(1);
		await tick();
		expect(mockCalls().filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
			{ cmd: 'plugin:event|unlisten', args: { event: 'open-project-file', eventId: 7 } }
		]);
	});

	it('still receives events when the host refuses the registration', async () => {
		mockIPC(
			(cmd) => {
				if (cmd.startsWith('plugin:event|')) throw 'plugin event not allowed';
				return null;
			},
			{ mockEvents: false }
		);
		const handler = vi.fn();
		const unlisten = await listen('ffmpeg-progress', handler);
		emitMockEvent('ffmpeg-progress', { phase: 'downloading', bytes: 1, total: 2 });
		expect(handler).toHaveBeenCalledTimes(1);
		unlisten();
		await tick();
		// No host id was obtained, so there is nothing to unregister.
		expect(mockCalls().filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([]);
	});

	it('drops a delivery whose payload is not JSON and logs it', async () => {
		mockIPC(() => null);
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const handler = vi.fn();
		const unlisten = await listen('waveform:tile', handler);
		window.__velmaris_event!('waveform:tile', '{broken');
		expect(handler).not.toHaveBeenCalled();
		expect(error.mock.calls[0][0]).toMatch(/\[ipc\]/);
		unlisten();
	});

	it('emit goes through the host and comes back to this window', async () => {
		mockIPC(() => null);
		const handler = vi.fn();
		const unlisten = await listen('vault:request', handler);
		await emit('vault:request', { id: 'r1', op: 'get' });
		await emit('vault:request');
		expect(mockCalls().filter((c) => c.cmd === 'plugin:event|emit')).toEqual([
			{ cmd: 'plugin:event|emit', args: { event: 'vault:request', payload: { id: 'r1', op: 'get' } } },
			{ cmd: 'plugin:event|emit', args: { event: 'vault:request', payload: null } }
		]);
		await vi.waitFor(() => expect(handler).toHaveBeenCalledTimes(2));
		expect(handler.mock.calls.map((c) => c[0].payload)).toEqual([{ id: 'r1', op: 'get' }, null]);
		unlisten();
	});

	it('emit rejects when the host refuses it', async () => {
		mockIPC(
			(cmd) => {
				if (cmd === 'plugin:event|emit') throw 'event name not allowed';
			},
			{ mockEvents: false }
		);
		await expect(emit('bad name')).rejects.toBe('event name not allowed');
	});
});
