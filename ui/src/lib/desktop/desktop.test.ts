import { afterEach, describe, expect, it } from 'vitest';
import { clearMocks, emitMockEvent, mockCalls, mockIPC, mockRegistrations } from '../testing/ipc-mock';
import { getCurrentWindow, type DragDropEvent } from './appWindow';
import { Database } from './database';
import { ask, confirm, openFiles } from './dialogs';
import { httpFetch } from './http';

afterEach(() => clearMocks());

describe('Database', () => {
	it('passes values apart from the query and reads rows and write results', async () => {
		mockIPC((cmd, args) => {
			if (cmd === 'plugin:sql|load') return args.db;
			if (cmd === 'plugin:sql|execute') return { rowsAffected: 1, lastInsertId: 4 };
			if (cmd === 'plugin:sql|select') return [{ id: 'p1', name: "L'été" }];
			throw `unexpected ${cmd}`;
		});
		const db = await Database.load('sqlite:projects.db');
		await expect(db.execute('UPDATE projects SET name = $1 WHERE id = $2', ["L'été", 'p1'])).resolves.toEqual({
			rowsAffected: 1,
			lastInsertId: 4
		});
		await expect(db.select('SELECT * FROM projects WHERE id = $1', ['p1'])).resolves.toEqual([{ id: 'p1', name: "L'été" }]);
		expect(mockCalls()[1]).toEqual({
			cmd: 'plugin:sql|execute',
			args: { db: 'sqlite:projects.db', query: 'UPDATE projects SET name = $1 WHERE id = $2', values: ["L'été", 'p1'] }
		});
	});
});

describe('dialogs', () => {
	it('maps the pressed button and the cancelled multiple choice', async () => {
		const answers: unknown[] = ['Yes', 'Cancel', null];
		mockIPC(() => answers.shift());
		await expect(ask('Supprimer ?')).resolves.toBe(true);
		await expect(confirm('Continuer ?')).resolves.toBe(false);
		await expect(openFiles({ filters: [{ name: 'Projets', extensions: ['rezeru'] }] })).resolves.toEqual([]);
		expect(mockCalls().map((c) => c.args.buttons ?? c.args.options.multiple)).toEqual(['YesNo', 'OkCancel', true]);
	});
});

describe('httpFetch', () => {
	it('builds a streamed Response from the head and the body chunks', async () => {
		const chunks = [{ data: [98, 111], done: false }, { data: [], done: false }, { data: [110], done: false }, { data: [], done: true }];
		mockIPC((cmd, args) => {
			if (cmd === 'plugin:http|fetch') {
				expect(args.clientConfig).toMatchObject({ method: 'POST', url: 'https://a.fr/x', data: [104, 105] });
				return 3;
			}
			if (cmd === 'plugin:http|fetch_send')
				return { status: 201, statusText: 'Created', url: 'https://a.fr/y', headers: [['x-a', '1']], rid: 3 };
			if (cmd === 'plugin:http|fetch_read_body') return chunks.shift();
			throw `unexpected ${cmd}`;
		});
		const res = await httpFetch('https://a.fr/x', { method: 'POST', body: 'hi' });
		expect(res.status).toBe(201);
		expect(res.url).toBe('https://a.fr/y');
		expect(res.headers.get('x-a')).toBe('1');
		await expect(res.text()).resolves.toBe('bon');
	});

	it('passes the host refusal of a redirect on', async () => {
		mockIPC((cmd) => {
			if (cmd === 'plugin:http|fetch') return 1;
			throw 'url not allowed on the configured scope: http://ailleurs.fr/';
		});
		await expect(httpFetch('https://a.fr/')).rejects.toBe('url not allowed on the configured scope: http://ailleurs.fr/');
	});
});

describe('window drops', () => {
	it('turns the drag events into one stream with absolute paths', async () => {
		mockIPC(() => null);
		const seen: DragDropEvent[] = [];
		const stop = await getCurrentWindow().onDragDrop((e) => seen.push(e));
		emitMockEvent('velmaris://drag-enter', { paths: ['/films/a.rezeru'], position: { x: 1, y: 2 } });
		emitMockEvent('velmaris://drag-drop', { paths: ['/films/a.rezeru'], position: { x: 3, y: 4 } });
		emitMockEvent('velmaris://drag-leave', null);
		stop();
		emitMockEvent('velmaris://drag-leave', null);
		expect(seen.map((e) => e.type)).toEqual(['enter', 'drop', 'leave']);
		expect(seen[1]).toEqual({ type: 'drop', paths: ['/films/a.rezeru'], position: { x: 3, y: 4 } });
	});
});

describe('window close requests', () => {
	const closeCalls = () =>
		mockCalls()
			.map((c) => c.cmd)
			.filter((cmd) => cmd === 'hold_window_close' || cmd === 'plugin:window|destroy');
	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	it('destroys the window once every handler has run and none held it back', async () => {
		mockIPC(() => null);
		const order: string[] = [];
		const stopA = await getCurrentWindow().onCloseRequested(async () => {
			await settle();
			order.push('analytics drained');
		});
		const stopB = await getCurrentWindow().onCloseRequested(() => {
			order.push('session ended');
		});
		expect(mockRegistrations()).toEqual(['velmaris://close-requested']);
		emitMockEvent('velmaris://close-requested', null);
		await settle();
		await settle();
		expect(order).toEqual(['session ended', 'analytics drained']);
		expect(closeCalls()).toEqual(['plugin:window|destroy']);
		stopA();
		stopB();
		await settle();
		expect(mockRegistrations()).toEqual([]);
	});

	it('keeps the window when one handler holds it back, and tells the host at once', async () => {
		mockIPC(() => null);
		let saved!: () => void;
		const saving = new Promise<void>((resolve) => (saved = resolve));
		const stopEditor = await getCurrentWindow().onCloseRequested(async (event) => {
			event.preventDefault();
			await saving;
		});
		const stopLayout = await getCurrentWindow().onCloseRequested((event) => {
			expect(event.defaultPrevented).toBe(true);
		});
		emitMockEvent('velmaris://close-requested', null);
		await settle();
		expect(closeCalls()).toEqual(['hold_window_close']);
		saved();
		await settle();
		expect(closeCalls()).toEqual(['hold_window_close']);
		stopEditor();
		stopLayout();
	});

	it('still closes when a handler that did not hold fails', async () => {
		mockIPC(() => null);
		const errors = console.error;
		console.error = () => {};
		try {
			const stop = await getCurrentWindow().onCloseRequested(() => {
				throw new Error('file de télémétrie illisible');
			});
			emitMockEvent('velmaris://close-requested', null);
			await settle();
			await settle();
			expect(closeCalls()).toEqual(['plugin:window|destroy']);
			stop();
		} finally {
			console.error = errors;
		}
	});
});
