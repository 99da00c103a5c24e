// Subtitles into the open project, each import one undo step: an optional new
// "Sous-titres" role, a first track when the project has none, then one phrase per cue.
import {
	addRole,
	beginHistoryGroup,
	edit,
	endHistoryGroup,
	getProject,
	updateTimelineSettings,
	validPhraseTimes
} from '../state/projectStore';
import { growBandFor } from '../document/bandSpan';
import { defaultTrack } from '../document/template';
import { newId } from '../document/ids';
import { withTimecodes } from '../document/phrase';
import { timecodeWriter } from '../document/timecode';
import type { Phrase } from '../document/types';
import { importServices, type SubtitleTrackInfo } from './services';
import { subtitleImporter, type SubtitleCue, type SubtitleRead } from './subtitles';

export const NEW_SUBTITLE_ROLE = '__new__';
export const SUBTITLE_ROLE_NAME = 'Sous-titres';
const SUBTITLE_ROLE_COLOR = '#6366f1';
const SUBTITLE_ROLE_FONT = 'Arial, Helvetica, sans-serif';
const SUBTITLE_READ_FAILED = 'Impossible de lire ce fichier de sous-titres.';

/** The role id to use: the chosen one, or a "Sous-titres" role created now. */
function resolveRole(roleId: string): string {
	if (roleId !== NEW_SUBTITLE_ROLE) return roleId;
	const doc = getProject();
	const role = addRole({
		name: SUBTITLE_ROLE_NAME,
		color: SUBTITLE_ROLE_COLOR,
		font: SUBTITLE_ROLE_FONT,
		isVisible: true,
		sortOrder: doc?.roles.length ?? 0
	});
	if (!role) throw new Error('Le rôle « Sous-titres » n’a pas pu être créé.');
	return role.id;
}

/** The track id to use: the chosen one, or track 0 made now when the project has none. */
function resolveTrack(trackId: number): number {
	const doc = getProject();
	if (!doc) throw new Error('Aucun projet ouvert.');
	if (doc.timeline.tracks.length > 0) return trackId;
	updateTimelineSettings({ tracks: [defaultTrack(0)] });
	return 0;
}

/** Adds the cues as phrases of one role on one track, in their order; answers the number added. */
function addCues(cues: readonly SubtitleCue[], roleId: string, trackId: number): number {
	let added = 0;
	edit('Réplique ajoutée', (doc) => {
		const tc = timecodeWriter(doc);
		const phrases: Phrase[] = [];
		for (const cue of cues) {
			if (!validPhraseTimes(cue.startTime, cue.endTime)) continue;
			phrases.push(
				withTimecodes(
					{
						id: newId(),
						trackId,
						roleId,
						startTime: cue.startTime,
						endTime: cue.endTime,
						startTC: '',
						endTC: '',
						text: cue.text,
						formatting: { hasUnderline: false, isItalic: false, isBold: false },
						segments: [{ text: cue.text, startTime: cue.startTime, endTime: cue.endTime }]
					},
					tc
				)
			);
		}
		added = phrases.length;
		// Cues past the band's end (a long file into a short project) grow the band to hold them.
		return phrases.length === 0 ? null : growBandFor({ ...doc, phrases: [...doc.phrases, ...phrases] }, phrases);
	});
	return added;
}

export interface SubtitleTarget {
	roleId: string;
	trackId: number;
}

/** A parsed file into the open project as one history step "Sous-titres importés". */
export function importSubtitleCues(cues: readonly SubtitleCue[], target: SubtitleTarget): number {
	beginHistoryGroup('Sous-titres importés');
	try {
		const roleId = resolveRole(target.roleId);
		const trackId = resolveTrack(target.trackId);
		return addCues(cues, roleId, trackId);
	} finally {
		endHistoryGroup();
	}
}

/**
 * The chosen embedded tracks of the video, extracted and parsed in turn, as one history
 * step "Sous-titres intégrés importés". A failure stops the remaining tracks and is
 * thrown; the phrases already added stay.
 */
export async function importEmbeddedSubtitles(
	videoPath: string,
	tracks: readonly SubtitleTrackInfo[],
	positions: readonly number[],
	target: SubtitleTarget
): Promise<number> {
	beginHistoryGroup('Sous-titres intégrés importés');
	let added = 0;
	try {
		const roleId = resolveRole(target.roleId);
		const trackId = resolveTrack(target.trackId);
		for (const position of positions) {
			const track = tracks[position];
			if (!track) continue;
			const text = await importServices.extractSubtitleTrack({
				sourcePath: videoPath,
				subtitleIndex: track.subtitleIndex,
				codec: track.codec
			});
			added += addCues(subtitleImporter.parseSubtitleContent(String(text ?? ''), track.codec), roleId, trackId);
		}
		return added;
	} finally {
		endHistoryGroup();
	}
}

/** The platform file dialog for one subtitle file; null when the user cancels. */
function chooseSubtitleFile(): Promise<string | null> {
	return importServices.pickFile({ filters: [{ name: 'Fichiers sous-titres', extensions: ['srt', 'ass', 'ssa'] }] });
}

/** Reads a subtitle file (its cues, or why it has none); a failure is logged and shown, and gives null. */
export async function readSubtitleFile(
	path: string,
	showError: (message: string) => void
): Promise<SubtitleRead | null> {
	try {
		return await subtitleImporter.readSubtitleFile(path);
	} catch (err) {
		console.error('Erreur parsing sous-titres:', err);
		showError(SUBTITLE_READ_FAILED);
		return null;
	}
}

/** The editor's "Importer des sous-titres": a chosen and read file, or null (cancelled or unreadable). */
export async function openSubtitleFile(
	showError: (message: string) => void
): Promise<({ path: string } & SubtitleRead) | null> {
	const path = await chooseSubtitleFile();
	if (!path) return null;
	const read = await readSubtitleFile(path, showError);
	return read ? { path, ...read } : null;
}

/** The file dialog's import: true when done (the dialog then closes); a failure is logged. */
export function runSubtitleImport(cues: readonly SubtitleCue[], target: SubtitleTarget): boolean {
	try {
		importSubtitleCues(cues, target);
		return true;
	} catch (err) {
		console.error('Erreur import sous-titres:', err);
		return false;
	}
}

/** The embedded tracks' import: true when every chosen track was added; a failure is logged. */
export async function runEmbeddedSubtitleImport(
	videoPath: string,
	tracks: readonly SubtitleTrackInfo[],
	positions: readonly number[],
	target: SubtitleTarget
): Promise<boolean> {
	try {
		await importEmbeddedSubtitles(videoPath, tracks, positions, target);
		return true;
	} catch (err) {
		console.error('Erreur import sous-titres intégrés:', err);
		return false;
	}
}

/** The text subtitle tracks a probe lists, as the embedded dialog takes them. */
export function subtitleTracksOf(info: { subtitleTracks?: unknown } | null | undefined): SubtitleTrackInfo[] {
	const list = Array.isArray(info?.subtitleTracks) ? info.subtitleTracks : [];
	return list.filter(
		(t): t is SubtitleTrackInfo =>
			!!t && typeof t === 'object' && typeof (t as SubtitleTrackInfo).subtitleIndex === 'number' && typeof (t as SubtitleTrackInfo).codec === 'string'
	);
}
