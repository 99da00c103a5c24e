// The host's IPC as the benchmark page needs it: listeners kept here, delivered by the page as the
// host delivers them (one call per event), and every command answered with nothing.
export type IpcArgs = Record<string, unknown>;
export interface IpcEvent<T> {
	event: string;
	id: number;
	payload: T;
}
export type EventHandler<T> = (event: IpcEvent<T>) => void;
export type UnlistenFn = () => void;

const handlers = new Map<string, Set<EventHandler<unknown>>>();

export async function invoke<T>(_cmd: string, _args: IpcArgs = {}): Promise<T> {
	return null as T;
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
	if (!handlers.has(event)) handlers.set(event, new Set());
	handlers.get(event)!.add(handler as EventHandler<unknown>);
	return () => handlers.get(event)?.delete(handler as EventHandler<unknown>);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
	deliver(event, payload);
}

export function deliver(event: string, payload: unknown): void {
	for (const h of handlers.get(event) ?? []) h({ event, id: 0, payload });
}

export const RAW_IPC_BASE = 'velmaris-ipc://localhost/';

export async function invokeRaw<T>(_cmd: string, _body: Uint8Array | ArrayBuffer): Promise<T> {
	return null as T;
}

export async function readFile(_path: string): Promise<Uint8Array> {
	return new Uint8Array();
}

export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
	const stop = await listen<T>(event, (e) => {
		stop();
		handler(e);
	});
	return stop;
}
