// Following one cloud separation job: its WebSocket of job events (the token as the
// "bearer.{token}" subprotocol, since a browser socket sends no header), and a poll of the job's
// state when the socket does not open in time or keeps failing.
import { cloudJobPorts, getJob, type SocketLike } from './cloudJobPorts';

export interface StemRef {
	kind: string;
	downloadUrl: string;
	sizeBytes?: number;
}

export type JobEvent =
	| { type: 'state'; jobId: string; status: string; progress: number; etaSeconds?: number | null }
	| { type: 'done'; jobId: string; stems: StemRef[] }
	| { type: 'error'; jobId: string; code: string; message: string }
	| { type: 'canceled'; jobId: string };

export type TerminalEvent = Exclude<JobEvent, { type: 'state' }>;

export interface JobHandlers {
	onState(event: Extract<JobEvent, { type: 'state' }>): void;
	onTerminal(event: TerminalEvent): void | Promise<void>;
	onError(err: unknown): void;
}

export interface ServiceJob {
	jobId?: string;
	status: string;
	progress?: number;
	etaSeconds?: number | null;
	stems?: StemRef[] | null;
	errorCode?: string | null;
	errorMessage?: string | null;
}

const OPEN_TIMEOUT_MS = 5000;
const FIRST_DELAY_MS = 3000;
const MAX_DELAY_MS = 30000;

/** The terminal event a job state stands for, or null while it runs. */
export function terminalEventOf(jobId: string, job: ServiceJob): TerminalEvent | null {
	if (job.status === 'done') return { type: 'done', jobId, stems: job.stems ?? [] };
	if (job.status === 'failed') return { type: 'error', jobId, code: job.errorCode || 'internal', message: job.errorMessage ?? '' };
	if (job.status === 'canceled') return { type: 'canceled', jobId };
	return null;
}

export interface Subscription {
	unsubscribe(): void;
}

export function subscribeToJob(jobId: string, streamUrl: string, token: string, handlers: JobHandlers, jobPath: string): Subscription {
	let stopped = false;
	let polling = false;
	let socket: SocketLike | null = null;
	let delay = FIRST_DELAY_MS;
	let errors = 0;
	let openTimer: ReturnType<typeof setTimeout> | null = null;
	let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
	let pollTimer: ReturnType<typeof setInterval> | null = null;
	// Counts socket messages, so a poll answer older than a pushed event does not overwrite it.
	let pushed = 0;

	const clearTimer = (t: ReturnType<typeof setTimeout> | null) => t !== null && clearTimeout(t);

	function detach(s: SocketLike | null): void {
		if (!s) return;
		s.onopen = s.onmessage = s.onerror = s.onclose = null;
		try {
			s.close(1000, 'terminal');
		} catch {
			// Already closed.
		}
	}

	function stop(): void {
		stopped = true;
		clearTimer(openTimer);
		clearTimer(reconnectTimer);
		if (pollTimer !== null) clearInterval(pollTimer);
		openTimer = reconnectTimer = pollTimer = null;
		detach(socket);
		socket = null;
	}

	async function terminal(event: TerminalEvent): Promise<void> {
		stop();
		try {
			await handlers.onTerminal(event);
		} catch (err) {
			handlers.onError(err);
		}
	}

	function onMessage(data: unknown): void {
		let event: JobEvent;
		try {
			event = JSON.parse(String(data)) as JobEvent;
		} catch (err) {
			handlers.onError(err);
			return;
		}
		pushed++;
		if (event?.type === 'state') handlers.onState(event);
		else if (event?.type === 'done' || event?.type === 'error' || event?.type === 'canceled') void terminal(event);
	}

	async function pollOnce(): Promise<void> {
		const seen = pushed;
		try {
			const job = await getJob<ServiceJob>(jobPath, token);
			if (stopped) return;
			const end = terminalEventOf(jobId, job);
			if (end) {
				await terminal(end);
				return;
			}
			if (pushed !== seen) return;
			handlers.onState({ type: 'state', jobId, status: job.status, progress: job.progress ?? 0, etaSeconds: job.etaSeconds ?? null });
		} catch (err) {
			if (!stopped) handlers.onError(err);
		}
	}

	function startPolling(): void {
		if (polling || stopped) return;
		polling = true;
		clearTimer(openTimer);
		clearTimer(reconnectTimer);
		void pollOnce();
		pollTimer = setInterval(() => void pollOnce(), delay);
	}

	function connect(): void {
		if (stopped || polling) return;
		let s: SocketLike;
		try {
			s = cloudJobPorts.openSocket(streamUrl, [`bearer.${token}`]);
		} catch (err) {
			handlers.onError(err);
			startPolling();
			return;
		}
		socket = s;
		openTimer = setTimeout(() => {
			openTimer = null;
			if (s.readyState === 1) return;
			detach(s);
			if (socket === s) socket = null;
			startPolling();
		}, OPEN_TIMEOUT_MS);
		s.onopen = () => {
			clearTimer(openTimer);
			openTimer = null;
			delay = FIRST_DELAY_MS;
			errors = 0;
		};
		s.onmessage = (ev) => onMessage(ev.data);
		s.onerror = (ev) => {
			errors++;
			if (errors >= 3) startPolling();
			else handlers.onError(ev);
		};
		s.onclose = (ev) => {
			if (socket === s) socket = null;
			clearTimer(openTimer);
			openTimer = null;
			if (stopped || polling || ev?.reason === 'terminal') return;
			delay = Math.min(MAX_DELAY_MS, delay * 1.5);
			reconnectTimer = setTimeout(connect, delay);
		};
	}

	connect();
	return { unsubscribe: stop };
}
