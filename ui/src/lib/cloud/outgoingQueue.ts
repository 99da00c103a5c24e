// Own operations waiting for the room: serialised once, packed into wire
// messages, with a bound on unacknowledged messages and a way to resend the
// ones whose acknowledgement never came.
import type { CollabOp } from './collabOps';
import { BATCH_TEXT_BUDGET, OP_TEXT_LIMIT, phraseTooLong } from './roomBounds';

export { BATCH_TEXT_BUDGET, OP_TEXT_LIMIT };
const OPS_PER_BATCH = 500;
const IN_FLIGHT_BATCH = 2;
const IN_FLIGHT_SINGLE = 50;
export const ACK_TIMEOUT_MS = 30_000;

export type QueueMode = 'batch' | 'single';

export interface WireMessage {
	wire: string;
	opIds: string[];
}

interface Entry {
	opId: string;
	text: string;
	gestureId: string | null;
}

interface Flight {
	opIds: string[];
	entries: Entry[];
	sentAt: number;
}

/** The operation's text with its keys in wire order (JS string lengths are UTF-16 code units). */
export function serialiseOp(op: CollabOp): string {
	const out: Record<string, unknown> = { opId: op.opId, entity: op.entity, action: op.action };
	if (op.id !== undefined) out.id = op.id;
	if (op.data !== undefined) out.data = op.data;
	return JSON.stringify(out);
}

export class OutgoingOpQueue {
	private entries: Entry[] = [];
	private read = 0;
	private flights: Flight[] = [];
	private gestures = new Map<string, string | null>();
	private released = new Set<string>();

	/** Queues the operations; returns those too long to ever send (the room would refuse them). */
	enqueue(ops: readonly CollabOp[], gestureId: string | null = null): CollabOp[] {
		const refused: CollabOp[] = [];
		for (const op of ops) {
			if (op.entity === 'phrase' && phraseTooLong(op.data)) {
				refused.push(op);
				continue;
			}
			const text = serialiseOp(op);
			if (text.length > OP_TEXT_LIMIT) {
				refused.push(op);
				continue;
			}
			this.gestures.set(op.opId, gestureId);
			this.entries.push({ opId: op.opId, text, gestureId });
		}
		return refused;
	}

	take(mode: QueueMode, now: number): WireMessage[] {
		const limit = mode === 'batch' ? IN_FLIGHT_BATCH : IN_FLIGHT_SINGLE;
		const out: WireMessage[] = [];
		while (this.read < this.entries.length) {
			const resend = mode === 'single' && this.released.has(this.entries[this.read].opId);
			if (!resend && this.flights.length >= limit) break;
			out.push(this.next(mode, now));
		}
		this.compact();
		return out;
	}

	/** Every remaining entry, whatever the flight limit (the room is about to be left). */
	takeAll(mode: QueueMode, now: number): WireMessage[] {
		const out: WireMessage[] = [];
		while (this.read < this.entries.length) out.push(this.next(mode, now));
		this.compact();
		return out;
	}

	ack(opIds: readonly string[]): void {
		const ids = new Set(opIds);
		const kept: Flight[] = [];
		for (const flight of this.flights) {
			if (!flight.opIds.some((id) => ids.has(id))) {
				kept.push(flight);
				continue;
			}
			for (const id of flight.opIds) ids.add(id);
		}
		this.flights = kept;
		for (const id of ids) {
			this.gestures.delete(id);
			this.released.delete(id);
		}
	}

	gestureIdOf(opId: string): string | null {
		return this.gestures.get(opId) ?? null;
	}

	/**
	 * Drops flights older than the time-out; their operations are marked
	 * released and queued again ahead of the unsent ones, so the next take
	 * resends them. Answers how many flights were dropped.
	 */
	releaseExpired(now: number, timeoutMs: number): number {
		const kept: Flight[] = [];
		const again: Entry[] = [];
		for (const flight of this.flights) {
			if (now - flight.sentAt > timeoutMs) {
				for (const entry of flight.entries) {
					this.released.add(entry.opId);
					again.push(entry);
				}
			} else kept.push(flight);
		}
		const removed = this.flights.length - kept.length;
		this.flights = kept;
		if (again.length) this.entries.splice(this.read, 0, ...again);
		return removed;
	}

	oldestInFlightAge(now: number): number | null {
		return this.flights.length ? now - this.flights[0].sentAt : null;
	}

	/** Rebuilt from the pending operations after a reconnection; gestures and released marks kept. */
	reset(pending: readonly CollabOp[]): void {
		const gestures = this.gestures;
		const released = this.released;
		this.clear();
		for (const op of pending) {
			const gestureId = gestures.get(op.opId) ?? null;
			this.enqueue([op], gestureId);
			if (released.has(op.opId)) this.released.add(op.opId);
		}
	}

	clear(): void {
		this.entries = [];
		this.read = 0;
		this.flights = [];
		this.gestures = new Map();
		this.released = new Set();
	}

	get queuedCount(): number {
		return this.entries.length - this.read;
	}

	get inFlightCount(): number {
		return this.flights.length;
	}

	private next(mode: QueueMode, now: number): WireMessage {
		const first = this.entries[this.read];
		if (mode === 'single') {
			this.read++;
			const message = { wire: `{"type":"op",${first.text.slice(1)}`, opIds: [first.opId] };
			// A released operation goes again without taking a flight slot.
			if (!this.released.has(first.opId)) this.flights.push({ opIds: message.opIds, entries: [first], sentAt: now });
			return message;
		}
		const texts: string[] = [];
		const opIds: string[] = [];
		const taken: Entry[] = [];
		let length = 0;
		while (this.read < this.entries.length && texts.length < OPS_PER_BATCH) {
			const entry = this.entries[this.read];
			if (entry.gestureId !== first.gestureId) break;
			if (texts.length > 0 && length + entry.text.length > BATCH_TEXT_BUDGET) break;
			texts.push(entry.text);
			opIds.push(entry.opId);
			taken.push(entry);
			length += entry.text.length + 1;
			this.read++;
		}
		const head = first.gestureId === null ? '{"type":"ops"' : `{"type":"ops","gestureId":${JSON.stringify(first.gestureId)}`;
		this.flights.push({ opIds, entries: taken, sentAt: now });
		return { wire: `${head},"ops":[${texts.join(',')}]}`, opIds };
	}

	private compact(): void {
		if (this.read >= this.entries.length) {
			this.entries = [];
			this.read = 0;
		} else if (this.read > 1024 && this.read > this.entries.length / 2) {
			this.entries = this.entries.slice(this.read);
			this.read = 0;
		}
	}
}
