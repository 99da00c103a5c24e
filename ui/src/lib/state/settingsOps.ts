// Edits of the parts of the document that are not undoable: metadata,
// video and band settings, panel state, export choices, audio and dubbing.
// None records a history step (but adding and deleting a take, which are
// edits: the history keeps which takes exist); each says whether it marks the
// project as modified ("dirty") and whether it refreshes `metadata.updatedAt`
// ("stamp").
import { deepCopy } from '../document/clone';
import { sameContent } from '../document/equal';
import { invoke } from '../ipc';
import { newId } from '../document/ids';
import { lengthCoveringContent } from '../document/bandSpan';
import { withDocumentTimecodes } from '../document/phrase';
import { projectFps, projectOffset } from '../document/timecode';
import type {
	AudioMix,
	AudioStem,
	MixEntry,
	ProjectDocument,
	ProjectDubbing,
	ProjectExport,
	ProjectUi,
	RoleMask,
	Take,
	VideoFraming,
	VideoSettings
} from '../document/types';
import { ports } from './ports';
import { currentProject, edit, getProject, isDirty, stamp } from './project';

interface WriteOptions {
	dirty: boolean;
	stamp: boolean;
}

function write(fn: (doc: ProjectDocument) => ProjectDocument | null | undefined, options: WriteOptions): boolean {
	const doc = getProject();
	if (!doc) return false;
	const next = fn(doc);
	if (!next || next === doc) return false;
	currentProject.set(options.stamp ? stamp(next) : next);
	if (options.dirty) isDirty.set(true);
	return true;
}

function clamp(v: number, lo: number, hi: number): number {
	return Math.min(hi, Math.max(lo, v));
}

// ---------------------------------------------------------------- metadata and settings

/** Metadata every project has: a change naming one of them without a value leaves it as it is. */
const REQUIRED_METADATA: ReadonlySet<string> = new Set(['id', 'name', 'createdAt', 'updatedAt', 'version', 'status']);

/**
 * Merges changes into `metadata`; an optional field given as undefined or
 * null is removed. Nothing happens when nothing changes.
 */
export function updateProjectMetadata(changes: Partial<ProjectDocument['metadata']>): boolean {
	return write(
		(doc) => {
			const given = (changes ?? {}) as Record<string, unknown>;
			const metadata = { ...doc.metadata, ...deepCopy(changes ?? {}) } as Record<string, unknown>;
			for (const key of Object.keys(given)) {
				if (given[key] != null) continue;
				if (REQUIRED_METADATA.has(key)) metadata[key] = (doc.metadata as Record<string, unknown>)[key];
				else delete metadata[key];
			}
			if (sameContent(metadata, doc.metadata)) return null;
			return { ...doc, metadata: metadata as ProjectDocument['metadata'] };
		},
		{ dirty: true, stamp: true }
	);
}

export function updateVideoSettings(changes: Partial<VideoSettings>): boolean {
	const c = deepCopy(changes ?? {});
	let sourceChanged = false;
	const done = write(
		(doc) => {
			const before = doc.video?.source?.path;
			const video = { ...doc.video, ...c };
			sourceChanged = 'source' in c && video.source?.path !== before;
			return followFrameRate(doc, { ...doc, video });
		},
		{ dirty: false, stamp: true }
	);
	if (!done) return false;
	if (sourceChanged || 'isMuted' in c || 'volume' in c) isDirty.set(true);
	const doc = getProject();
	if (sourceChanged && doc && ports.collaboration.isCloudProject(doc.metadata.id)) {
		try {
			ports.collaboration.kickCloudMedia(doc);
		} catch (err) {
			console.error('[project-store] kickCloudMedia failed:', err);
		}
	}
	return true;
}

/** Timecode texts follow a new frame rate or start offset. */
function followFrameRate(before: ProjectDocument, next: ProjectDocument): ProjectDocument {
	if (projectFps(before) === projectFps(next) && projectOffset(before) === projectOffset(next)) return next;
	return withDocumentTimecodes(next);
}

/**
 * Merges band settings. A new band length never cuts the content short: a video shorter than
 * the text leaves the band as long as the text.
 */
export function updateTimelineSettings(changes: Partial<ProjectDocument['timeline']>): boolean {
	const c = deepCopy(changes ?? {});
	return write((doc) => {
		if (typeof c.totalDuration === 'number' && Number.isFinite(c.totalDuration)) c.totalDuration = lengthCoveringContent(doc, c.totalDuration);
		return followFrameRate(doc, { ...doc, timeline: { ...doc.timeline, ...c } });
	}, {
		dirty: false,
		stamp: true
	});
}

type UiGroups = Partial<Pick<ProjectUi, 'layout' | 'search' | 'preferences'>> & {
	panels?: Partial<{ [K in keyof ProjectUi['panels']]: Partial<ProjectUi['panels'][K]> }>;
};

export function updateUISettings(changes: UiGroups): boolean {
	const c = deepCopy(changes ?? {});
	return write(
		(doc) => {
			const ui: ProjectUi = { ...doc.ui };
			if (c.layout) ui.layout = { ...ui.layout, ...c.layout };
			if (c.search) ui.search = { ...ui.search, ...c.search };
			if (c.preferences) ui.preferences = { ...ui.preferences, ...c.preferences };
			if (c.panels) {
				const panels = { ...ui.panels } as Record<string, unknown>;
				for (const [name, value] of Object.entries(c.panels)) {
					panels[name] = { ...((panels[name] as object) ?? {}), ...(value as object) };
				}
				ui.panels = panels as ProjectUi['panels'];
			}
			return { ...doc, ui };
		},
		{ dirty: false, stamp: false }
	);
}

function setPanel<K extends keyof ProjectUi['panels']>(
	panel: K,
	fn: (p: ProjectUi['panels'][K]) => ProjectUi['panels'][K] | null
): boolean {
	return write(
		(doc) => {
			const current = (doc.ui?.panels?.[panel] ?? {}) as ProjectUi['panels'][K];
			const next = fn(current);
			if (!next || JSON.stringify(next) === JSON.stringify(current)) return null;
			return { ...doc, ui: { ...doc.ui, panels: { ...doc.ui.panels, [panel]: next } } };
		},
		{ dirty: false, stamp: false }
	);
}

export function updatePhraseListFilter(filter: string): boolean {
	return setPanel('phraseList', (p) => ({ ...p, selectedFilter: filter }));
}

export function updatePhraseListSearch(text: string): boolean {
	return setPanel('phraseList', (p) => ({ ...p, searchQuery: text }));
}

export function toggleBookmarksVisibility(): boolean {
	return setPanel('phraseList', (p) => ({ ...p, showBookmarks: !p.showBookmarks }));
}

export function toggleTimelineWaveformVisibility(): boolean {
	return setPanel('timeline', (p) => ({ ...p, showWaveform: !p.showWaveform }));
}

export function toggleTimelineBookmarksVisibility(): boolean {
	return setPanel('timeline', (p) => ({ ...p, showBookmarks: !p.showBookmarks }));
}

function setReperes(key: 'signetsCollapsed' | 'bouclesCollapsed', value: boolean): boolean {
	return setPanel('sidePanel', (p) => {
		const r = p.reperes ?? { signetsCollapsed: false, bouclesCollapsed: false };
		return {
			...p,
			reperes: {
				signetsCollapsed: r.signetsCollapsed ?? false,
				bouclesCollapsed: r.bouclesCollapsed ?? false,
				[key]: value === true
			}
		};
	});
}

export function setSignetsCollapsed(collapsed: boolean): boolean {
	return setReperes('signetsCollapsed', collapsed);
}

export function setBouclesCollapsed(collapsed: boolean): boolean {
	return setReperes('bouclesCollapsed', collapsed);
}

export function setSidePanelTab(tab: string): boolean {
	return setPanel('sidePanel', (p) => ({ ...p, activeTab: tab }));
}

/** Merges per-project export choices; a changed choice (the output name) is a change to save. */
export function updateProjectExport(changes: Partial<ProjectExport>): boolean {
	return write(
		(doc) => {
			const exp = { ...doc.export, ...deepCopy(changes ?? {}) };
			return sameContent(exp, doc.export) ? null : { ...doc, export: exp };
		},
		{ dirty: true, stamp: true }
	);
}

/** The exported files' base name; an empty name removes it (the project's slug is used). */
export function setExportOutputFilename(name: string): boolean {
	const trimmed = name.trim();
	return write(
		(doc) => {
			if ((doc.export?.outputFilename ?? '') === trimmed && (trimmed || !('outputFilename' in (doc.export ?? {})))) return null;
			const { outputFilename: _old, ...rest } = doc.export ?? {};
			return { ...doc, export: trimmed ? { ...rest, outputFilename: trimmed } : rest };
		},
		{ dirty: true, stamp: true }
	);
}

export function setTimelineBgColor(color: string): boolean {
	return write(
		(doc) => (doc.export?.previewTimelineBgColor === color ? null : { ...doc, export: { ...doc.export, previewTimelineBgColor: color } }),
		{ dirty: true, stamp: true }
	);
}

export function setForceBoldAll(on: boolean): boolean {
	const doc = getProject();
	if (!doc) return false;
	const changed = (doc.export?.forceBoldAll ?? false) !== on;
	currentProject.set(
		changed ? stamp({ ...doc, export: { ...doc.export, forceBoldAll: on } }) : { ...doc, export: { ...doc.export, forceBoldAll: on } }
	);
	isDirty.set(true);
	return changed;
}

export function normaliseVideoFraming(f: Partial<VideoFraming> | null | undefined): VideoFraming {
	const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
	return {
		zoom: clamp(num(f?.zoom, 1), 0.5, 3),
		offsetXPct: clamp(num(f?.offsetXPct, 0), -100, 100),
		offsetYPct: clamp(num(f?.offsetYPct, 0), -100, 100)
	};
}

export function setVideoFraming(framing: Partial<VideoFraming>): boolean {
	return write(
		(doc) => ({
			...doc,
			export: { ...doc.export, videoFraming: normaliseVideoFraming({ ...(doc.export?.videoFraming ?? {}), ...(framing ?? {}) }) }
		}),
		{ dirty: true, stamp: true }
	);
}

export function resetVideoFraming(): boolean {
	return write(
		(doc) => {
			const { videoFraming: _v, ...rest } = doc.export ?? {};
			return { ...doc, export: rest };
		},
		{ dirty: true, stamp: true }
	);
}

export function setDefaultLineRate(rate: number | null | undefined): boolean {
	return write(
		(doc) => {
			const billing = { ...(doc.billing ?? {}) };
			if (typeof rate === 'number' && Number.isFinite(rate)) billing.defaultLineRate = rate;
			else delete billing.defaultLineRate;
			return { ...doc, billing };
		},
		{ dirty: true, stamp: true }
	);
}

function presets(): number[] {
	const list = ports.preferences.get().playbackSpeedPresets;
	return Array.isArray(list) ? list.filter((v) => typeof v === 'number' && Number.isFinite(v)) : [];
}

function nearestIndex(list: readonly number[], value: number): number {
	let best = 0;
	for (let i = 1; i < list.length; i++) if (Math.abs(list[i] - value) < Math.abs(list[best] - value)) best = i;
	return best;
}

function cycleSpeed(step: 1 | -1): boolean {
	const doc = getProject();
	const list = presets();
	if (!doc || list.length === 0) return false;
	const current = doc.video?.playbackSpeed ?? 1;
	const i = nearestIndex(list, current);
	const j = Math.min(list.length - 1, Math.max(0, i + step));
	// At either end of the presets the speed stays, and so does the document.
	if (list[j] === current) return false;
	return updateVideoSettings({ playbackSpeed: list[j] });
}

export function cyclePlaybackSpeedDown(): boolean {
	return cycleSpeed(-1);
}

export function cyclePlaybackSpeedUp(): boolean {
	return cycleSpeed(1);
}

export function resetPlaybackSpeed(): boolean {
	const list = presets();
	if (!getProject()) return false;
	const speed = list.length === 0 || list.includes(1) ? 1 : list[nearestIndex(list, 1)];
	if ((getProject()?.video?.playbackSpeed ?? 1) === speed) return false;
	return updateVideoSettings({ playbackSpeed: speed });
}

// ---------------------------------------------------------------- audio

function withAudio(doc: ProjectDocument, changes: Partial<ProjectDocument['audio']>): ProjectDocument {
	return { ...doc, audio: { ...doc.audio, ...changes } };
}

export function initVideoEmbeddedSource(): boolean {
	return write(
		(doc) => {
			const source = doc.video?.source;
			if (!source) return null;
			const sources = doc.audio?.sources ?? [];
			const existing = sources.find((s) => s.kind === 'video-embedded');
			if (existing) {
				const sameName = existing.name === source.filename;
				const sameDuration = Math.abs((existing.duration ?? 0) - (source.duration ?? 0)) <= 0.5;
				if (sameName && sameDuration) return null;
				const updated = { ...existing, name: source.filename, duration: source.duration };
				return withAudio(doc, { sources: sources.map((s) => (s === existing ? updated : s)) });
			}
			const id = newId();
			const stem: AudioStem = {
				id: newId(),
				sourceId: id,
				kind: 'original',
				filePath: '',
				isMuted: false,
				isSolo: false,
				volume: 1,
				status: 'ready'
			};
			return withAudio(doc, {
				sources: [
					...sources,
					{ id, kind: 'video-embedded', name: source.filename, channels: 2, sampleRate: 48000, duration: source.duration }
				],
				stems: [...(doc.audio?.stems ?? []), stem]
			});
		},
		{ dirty: false, stamp: false }
	);
}

export function updateAudioStem(stemId: string, changes: Partial<AudioStem>): boolean {
	return write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const stem = stems.find((s) => s.id === stemId);
			if (!stem) return null;
			return withAudio(doc, { stems: stems.map((s) => (s === stem ? { ...s, ...deepCopy(changes ?? {}) } : s)) });
		},
		{ dirty: true, stamp: true }
	);
}

function stemOf(doc: ProjectDocument, entry: MixEntry | undefined): AudioStem | undefined {
	if (!entry || entry.source?.kind !== 'stem') return undefined;
	const id = entry.source.stemId;
	return (doc.audio?.stems ?? []).find((s) => s.id === id);
}

function isTwoStemMix(doc: ProjectDocument, mix: AudioMix | undefined): boolean {
	return !!mix && Array.isArray(mix.entries) && mix.entries.length === 2 && mix.entries.every((e) => e.source?.kind === 'stem') && !!stemOf(doc, mix.entries[0]) && !!stemOf(doc, mix.entries[1]);
}

export function updateAudioMix(mix: AudioMix): boolean {
	return write(
		(doc) => {
			const next = deepCopy(mix);
			const prev = doc.audio?.activeMix;
			let lastRoleMask: RoleMask | undefined;
			if (isTwoStemMix(doc, next) && next.entries[1].roleMask) lastRoleMask = next.entries[1].roleMask;
			else if (prev?.entries?.[1]?.roleMask) lastRoleMask = prev.entries[1].roleMask;
			else lastRoleMask = doc.audio?.lastRoleMask;
			const audio = { ...doc.audio, activeMix: next };
			if (lastRoleMask) audio.lastRoleMask = deepCopy(lastRoleMask);
			return { ...doc, audio };
		},
		{ dirty: true, stamp: true }
	);
}

export function updateAudioMaster(changes: { gain?: number; muted?: boolean }): boolean {
	return write(
		(doc) => {
			const audio = { ...doc.audio };
			if (typeof changes?.gain === 'number' && Number.isFinite(changes.gain)) audio.masterGain = clamp(changes.gain, 0, 2);
			if (typeof changes?.muted === 'boolean') audio.masterMuted = changes.muted;
			return { ...doc, audio };
		},
		{ dirty: true, stamp: true }
	);
}

function ready(s: AudioStem | undefined): s is AudioStem {
	return !!s && s.status === 'ready' && typeof s.filePath === 'string' && s.filePath !== '';
}

function mixSignature(doc: ProjectDocument, mix: AudioMix): string {
	return JSON.stringify(
		(mix.entries ?? []).map((e) => {
			const s = stemOf(doc, e);
			return [
				s?.kind ?? e.source?.kind,
				s?.sourceId ?? null,
				Math.round((e.gain ?? 1) * 1000) / 1000,
				e.roleMask ? [...(e.roleMask.mutedRoleIds ?? [])].sort() : null,
				e.roleMask?.overlap ?? null
			];
		})
	);
}

/** The active mix once some stems are gone. */
function mixAfterRemoval(before: ProjectDocument, after: ProjectDocument, removed: ReadonlySet<string>): AudioMix {
	const mix = before.audio?.activeMix ?? { entries: [] };
	const entries = mix.entries ?? [];
	const s0 = stemOf(before, entries[0]);
	const s1 = stemOf(before, entries[1]);
	const roleMaskedPair =
		entries.length === 2 && s0?.kind === 'instrumental' && s1?.kind === 'voice' && !!entries[1].roleMask;
	if (roleMaskedPair) {
		const stems = after.audio?.stems ?? [];
		for (const voice of stems) {
			if (voice.kind !== 'voice' || !ready(voice)) continue;
			const inst = stems.find((s) => s.kind === 'instrumental' && s.sourceId === voice.sourceId && ready(s));
			if (!inst) continue;
			const rebuilt: AudioMix = {
				entries: [
					{ source: { kind: 'stem', stemId: inst.id }, gain: 1 },
					{ source: { kind: 'stem', stemId: voice.id }, gain: 1, roleMask: deepCopy(entries[1].roleMask!) }
				]
			};
			const unchanged = mixSignature(before, mix) === mixSignature(after, rebuilt) && !entries.some((e) => e.source?.kind === 'stem' && removed.has(e.source.stemId));
			return unchanged ? mix : rebuilt;
		}
		return { entries: [] };
	}
	const usesRemoved = entries.some((e) => e.source?.kind === 'stem' && removed.has(e.source.stemId));
	return usesRemoved ? { entries: [] } : mix;
}

function deleteStemFiles(projectId: string, stemIds: readonly string[]): void {
	for (const stemId of stemIds) {
		invoke('delete_stem_file', { projectId, stemId }).catch(() => {
			// The file may be gone already; the stem is out of the project either way.
		});
	}
}

function kickIfCloud(doc: ProjectDocument | null): void {
	if (!doc || !ports.collaboration.isCloudProject(doc.metadata.id)) return;
	try {
		ports.collaboration.kickCloudMedia(doc);
	} catch (err) {
		console.error('[project-store] kickCloudMedia failed:', err);
	}
}

export interface RemoveStemsOptions {
	except?: readonly string[];
	keepMix?: boolean;
	skipCloudKick?: boolean;
}

export function removeSeparatedStemsForSource(sourceId: string, options: RemoveStemsOptions = {}): boolean {
	const keep = new Set(['original', ...(options.except ?? [])]);
	let removed: string[] = [];
	const done = write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const gone = stems.filter((s) => s.sourceId === sourceId && !keep.has(s.kind));
			if (gone.length === 0) return null;
			removed = gone.map((s) => s.id);
			const ids = new Set(removed);
			const after = withAudio(doc, { stems: stems.filter((s) => !ids.has(s.id)) });
			if (options.keepMix) return after;
			return withAudio(after, { activeMix: mixAfterRemoval(doc, after, ids) });
		},
		{ dirty: true, stamp: true }
	);
	if (!done) return false;
	const doc = getProject();
	if (doc) deleteStemFiles(doc.metadata.id, removed);
	if (!options.skipCloudKick) kickIfCloud(doc);
	return true;
}

export function removeAudioStem(stemId: string): boolean {
	const done = write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const stem = stems.find((s) => s.id === stemId);
			if (!stem || stem.kind === 'original') return null;
			return withAudio(doc, { stems: stems.filter((s) => s !== stem) });
		},
		{ dirty: true, stamp: true }
	);
	if (!done) return false;
	const doc = getProject();
	if (doc) deleteStemFiles(doc.metadata.id, [stemId]);
	kickIfCloud(doc);
	return true;
}

export function setSeparationJob(projectId: string, sourceId: string, jobId: string, progress: number): boolean {
	return write(
		(doc) => {
			if (doc.metadata.id !== projectId) return null;
			const jobs = doc.audio?.jobs ?? [];
			const job = {
				id: jobId,
				sourceId,
				kind: 'voice-separation',
				status: 'running',
				progress: clamp(Number.isFinite(progress) ? progress : 0, 0, 1)
			};
			const exists = jobs.some((j) => j.id === jobId);
			return withAudio(doc, { jobs: exists ? jobs.map((j) => (j.id === jobId ? job : j)) : [...jobs, job] });
		},
		{ dirty: false, stamp: false }
	);
}

export function clearSeparationJob(jobId: string): boolean {
	return write(
		(doc) => {
			const jobs = doc.audio?.jobs ?? [];
			return jobs.some((j) => j.id === jobId) ? withAudio(doc, { jobs: jobs.filter((j) => j.id !== jobId) }) : null;
		},
		{ dirty: false, stamp: false }
	);
}

// ---------------------------------------------------------------- dubbing

function newDubbing(doc: ProjectDocument): ProjectDubbing {
	const hasMe = (doc.audio?.stems ?? []).some(
		(s) => (s.kind === 'instrumental' || s.kind === 'center-cut') && ready(s)
	);
	return { takes: [], selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: hasMe ? 'me' : 'vo' };
}

export function getDubbing(): ProjectDubbing | null {
	return getProject()?.dubbing ?? null;
}

export function ensureDubbing(): ProjectDubbing | null {
	const doc = getProject();
	if (!doc) return null;
	if (doc.dubbing) return doc.dubbing;
	const dubbing = newDubbing(doc);
	currentProject.set({ ...doc, dubbing });
	return dubbing;
}

function editDubbing(fn: (d: ProjectDubbing, doc: ProjectDocument) => ProjectDubbing | null): boolean {
	return write(
		(doc) => {
			const current = doc.dubbing ?? newDubbing(doc);
			const next = fn(current, doc);
			if (!next) return null;
			return { ...doc, dubbing: next };
		},
		{ dirty: true, stamp: true }
	);
}

function mapTake(d: ProjectDubbing, takeId: string, fn: (t: Take) => Take): ProjectDubbing | null {
	const take = d.takes.find((t) => t.id === takeId);
	if (!take) return null;
	return { ...d, takes: d.takes.map((t) => (t === take ? fn(t) : t)) };
}

// One history step: undone, the take goes (or comes back) with its circling.
function editTakes(label: string, fn: (d: ProjectDubbing) => ProjectDubbing | null): boolean {
	return edit(label, (doc) => {
		const next = fn(doc.dubbing ?? newDubbing(doc));
		return next ? { ...doc, dubbing: next } : null;
	});
}

export function addDubbingTake(take: Take, select = true, label = 'Prise enregistrée'): boolean {
	return editTakes(label, (d) => {
		const copy = deepCopy(take);
		const selected = { ...d.selectedTakeByPhrase };
		if (select || !selected[copy.phraseId]) selected[copy.phraseId] = copy.id;
		return { ...d, takes: [...d.takes, copy], selectedTakeByPhrase: selected };
	});
}

function newestTakeOf(takes: readonly Take[], phraseId: string): Take | undefined {
	return takes
		.filter((t) => t.phraseId === phraseId)
		.sort((a, b) => String(b.recordedAt).localeCompare(String(a.recordedAt)))[0];
}

export function deleteDubbingTake(takeId: string): boolean {
	return editTakes('Prise supprimée', (d) => {
		const take = d.takes.find((t) => t.id === takeId);
		if (!take) return null;
		const takes = d.takes.filter((t) => t !== take);
		const selected = { ...d.selectedTakeByPhrase };
		if (selected[take.phraseId] === takeId) {
			const newest = newestTakeOf(takes, take.phraseId);
			if (newest) selected[take.phraseId] = newest.id;
			else delete selected[take.phraseId];
		}
		return { ...d, takes, selectedTakeByPhrase: selected };
	});
}

export function selectDubbingTake(phraseId: string, takeId: string): boolean {
	return editDubbing((d) =>
		d.selectedTakeByPhrase[phraseId] === takeId ? null : { ...d, selectedTakeByPhrase: { ...d.selectedTakeByPhrase, [phraseId]: takeId } }
	);
}

export function reattachDubbingTake(takeId: string, phraseId: string): boolean {
	return editDubbing((d) => {
		const take = d.takes.find((t) => t.id === takeId);
		if (!take || take.phraseId === phraseId) return null;
		const selected = { ...d.selectedTakeByPhrase };
		if (selected[take.phraseId] === takeId) delete selected[take.phraseId];
		if (!selected[phraseId]) selected[phraseId] = takeId;
		return { ...d, takes: d.takes.map((t) => (t === take ? { ...t, phraseId } : t)), selectedTakeByPhrase: selected };
	});
}

export function setTakeGain(takeId: string, gain: number): boolean {
	const g = typeof gain === 'number' && Number.isFinite(gain) ? clamp(gain, 0, 4) : 1;
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, gain: g })));
}

export function setTakeOffset(takeId: string, seconds: number): boolean {
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, offset: seconds })));
}

export function realignTake(takeId: string, time: number): boolean {
	return editDubbing((d) => mapTake(d, takeId, (t) => ({ ...t, anchorTime: time })));
}

export function setTakeTrim(takeId: string, start: number, end: number): boolean {
	return editDubbing((d) =>
		mapTake(d, takeId, (t) => {
			const duration = Number.isFinite(t.duration) ? t.duration : 0;
			const s = Number.isFinite(start) ? start : 0;
			const e = Number.isFinite(end) ? end : 0;
			const trimStart = clamp(s, 0, Math.max(0, duration - 0.05));
			// Float dust (1 − 0.95 − 0.05) must not leave a trim of 1e-17 s.
			const room = Math.max(0, duration - trimStart - 0.05);
			const trimEnd = clamp(e, 0, room < 1e-9 ? 0 : room);
			return { ...t, trimStart, trimEnd };
		})
	);
}

export function setDubbingLatency(seconds: number): boolean {
	return editDubbing((d) => ({ ...d, latencyOffset: seconds }));
}

export function setDubbingMixBase(base: 'me' | 'vo'): boolean {
	return editDubbing((d) => ({ ...d, mixBase: base }));
}

export function setDubbingMicDevice(deviceId: string): boolean {
	return editDubbing((d) => ({ ...d, micDeviceId: deviceId }));
}
