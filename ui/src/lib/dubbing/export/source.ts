// What an export is made from, gathered from the open project: the video and its facts, the M&E
// base, the circled takes as the listening mix places them, every take numbered, and the roles.
import type { ProjectDocument, Take } from '../../document/types';
import { musicAndEffectsStem, placeTake, takesMix } from '../../playback/projectPlan';
import type { DubExportSource, ExportTake, NumberedTake, SourceRole } from './types';

export const SOURCE_ERRORS = {
	noVideo: "Le projet n'a pas de vidéo source.",
	noTakes: 'Aucune prise à exporter.'
} as const;

const DELETED_ROLE_NAME = 'Rôle supprimé';

export interface SourceServices {
	/** The size of a file in bytes; a failure gives no size. */
	fileSize(path: string): Promise<number | null>;
}

const positive = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : d);

/** Every take placed the way the mix places it, numbered by phrase and by recording order. */
function numberTakes(doc: ProjectDocument): NumberedTake[] {
	const d = doc.dubbing;
	if (!d) return [];
	const phraseNo = new Map(
		[...(doc.phrases ?? [])]
			.sort((a, b) => a.startTime - b.startTime)
			.map((p, i) => [p.id, i + 1] as const)
	);
	const byPhrase = new Map<string, Take[]>();
	for (const t of d.takes) byPhrase.set(t.phraseId, [...(byPhrase.get(t.phraseId) ?? []), t]);
	const takeNo = new Map<string, number>();
	for (const list of byPhrase.values()) {
		[...list].sort((a, b) => (String(a.recordedAt) < String(b.recordedAt) ? -1 : String(a.recordedAt) > String(b.recordedAt) ? 1 : 0)).forEach((t, i) => takeNo.set(t.id, i + 1));
	}
	const master = d.master?.gain ?? 1;
	return d.takes.map((t) => ({
		...placeTake(t, d.roleMix?.[t.roleId], master),
		phraseNo: phraseNo.get(t.phraseId) ?? 0,
		takeNo: takeNo.get(t.id) ?? 1
	}));
}

/** The roles that have takes, in project order, then one "Rôle supprimé" per role id that is gone. */
function sourceRoles(doc: ProjectDocument, takes: readonly ExportTake[], allTakes: readonly ExportTake[]): SourceRole[] {
	const count = (list: readonly ExportTake[], id: string) => list.filter((t) => t.roleId === id).length;
	const known = new Set((doc.roles ?? []).map((r) => r.id));
	const roles: SourceRole[] = [];
	for (const r of doc.roles ?? []) {
		const all = count(allTakes, r.id);
		if (all > 0) roles.push({ id: r.id, name: r.name, takeCount: count(takes, r.id), allTakeCount: all });
	}
	const gone = [...new Set(allTakes.map((t) => t.roleId).filter((id) => !known.has(id)))];
	for (const id of gone) roles.push({ id, name: DELETED_ROLE_NAME, takeCount: count(takes, id), allTakeCount: count(allTakes, id) });
	return roles;
}

export async function loadDubExportSource(doc: ProjectDocument, services: SourceServices): Promise<DubExportSource | { error: string }> {
	const sourcePath = doc.video?.source?.path;
	if (!sourcePath) return { error: SOURCE_ERRORS.noVideo };
	const { takes } = takesMix(doc);
	const allTakes = numberTakes(doc);
	if (takes.length === 0 && allTakes.length === 0) return { error: SOURCE_ERRORS.noTakes };
	const video = doc.video.source;
	const me = doc.dubbing?.mixBase === 'me' ? musicAndEffectsStem(doc.audio?.stems ?? []) : null;
	let sourceBytes: number | null = null;
	try {
		sourceBytes = await services.fileSize(sourcePath);
	} catch {
		sourceBytes = null;
	}
	return {
		sourcePath,
		durationSec: positive(video?.duration, 0),
		width: positive(video?.dimensions?.width, 1920),
		height: positive(video?.dimensions?.height, 1080),
		fps: positive(video?.fps, 25),
		baseStemPath: me?.filePath || null,
		startTimecodeSec: doc.timeline?.startTimecodeOffset ?? 0,
		projectName: doc.metadata?.name ?? '',
		takes,
		allTakes,
		roles: sourceRoles(doc, takes, allTakes),
		sourceBytes
	};
}
