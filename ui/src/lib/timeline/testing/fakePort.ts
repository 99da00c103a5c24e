// A small editing port for tests: it keeps its own cues, applies "replace-cues" and records
// every command; `refuse` makes it throw as a guarded port does.
import type { BandCommand } from '$lib/document/bandCommand';
import type { Phrase, Track } from '$lib/document/types';
import type { BandEditingPort } from '../cueLane';

export interface FakePortOptions {
	kind?: 'source' | 'adaptation';
	readOnly?: boolean;
	tracks?: Track[];
	locked?: string[];
	refuse?: string;
}

export function fakeEditingPort(cues: Phrase[], o: FakePortOptions = {}) {
	let phrases = cues.map((c) => structuredClone(c));
	let tracks = o.tracks ?? [{ id: 0, name: 'Piste 1', isVisible: true, isLocked: false, height: 56 }];
	let selected = new Set<string>();
	const listeners = new Set<() => void>();
	const commits: { command: BandCommand; label?: string }[] = [];
	const state = { refuse: o.refuse ?? null, readOnly: o.readOnly ?? false };
	const port: BandEditingPort = {
		scope: o.kind === 'source' ? { kind: 'source' } : { kind: 'adaptation', versionId: 'v-en' },
		read: () => ({ phrases, tracks }),
		get readOnly() {
			return o.kind === 'source' || state.readOnly;
		},
		isCueLocked: (id) => (o.locked ?? []).includes(id),
		mergeEligibility: (ids) => (ids.length > 1 ? { ok: true } : { ok: false, reason: 'Sélectionnez au moins deux répliques.' }),
		selectedIds: () => new Set(selected),
		select(ids) {
			selected = new Set(ids);
			for (const listener of [...listeners]) listener();
		},
		onSelectionChange(listener) {
			listeners.add(listener);
			return () => void listeners.delete(listener);
		},
		commit(command, options) {
			if (state.refuse) throw new Error(state.refuse);
			commits.push({ command, label: options?.label });
			if (command.kind === 'replace-cues') {
				const gone = new Set([...command.deleteIds, ...command.upserts.map((u) => u.id)]);
				phrases = [...phrases.filter((p) => !gone.has(p.id)), ...command.upserts].sort((a, b) => a.startTime - b.startTime);
			}
		}
	};
	return {
		port,
		commits,
		state,
		/** A change made elsewhere (a collaborator). */
		replace(id: string, patch: Partial<Phrase>) {
			phrases = phrases.map((p) => (p.id === id ? { ...p, ...patch } : p));
		},
		setTracks(next: Track[]) {
			tracks = next;
		}
	};
}
