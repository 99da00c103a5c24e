// A reviewed transcript into the open project as one undo step "Transcription importée": the
// speakers' new roles, one phrase per line, and the transcript's language.
import { addPhrase, addRole, beginHistoryGroup, endHistoryGroup, formatProjectTimecode, getProject, readOnly, rememberTranscriptionLanguage } from '../state/projectStore';
import { IMPORTED_ROLE_FONT, importableRows, lineFinalSpeaker, lineSegments, effectiveText, type ReviewModel } from './transcriptReview';
import { clearTranscription, removePendingTranscription } from './transcriptionStore';

/** Imports the model's lines; answers the number of phrases added (0 when nothing was imported). */
export function importTranscript(model: ReviewModel): number {
	const doc = getProject();
	const rows = importableRows(model);
	if (!doc || readOnly() || !model.result || rows.length === 0) return 0;
	let added = 0;
	beginHistoryGroup('Transcription importée');
	try {
		const roleBySpeaker = new Map<string, string>();
		let created = 0;
		const existing = doc.roles.length;
		for (const s of model.speakers) {
			if (!s.enabled || s.mergedInto) continue;
			if (s.kind === 'create') {
				const role = addRole({
					name: s.name.trim() || `Speaker ${s.speakerId}`,
					color: s.color,
					font: IMPORTED_ROLE_FONT,
					isVisible: true,
					sortOrder: existing + created
				});
				created++;
				if (role) roleBySpeaker.set(s.speakerId, role.id);
			} else if (s.existingRoleId) {
				roleBySpeaker.set(s.speakerId, s.existingRoleId);
			}
		}
		for (const row of rows) {
			const speaker = lineFinalSpeaker(model, row)!;
			const roleId = roleBySpeaker.get(speaker.speakerId);
			if (!roleId) continue;
			const startTime = row.startMs / 1000 + model.offsetSeconds;
			const endTime = row.endMs / 1000 + model.offsetSeconds;
			const phrase = addPhrase({
				startTime,
				endTime,
				startTC: formatProjectTimecode(startTime),
				endTC: formatProjectTimecode(endTime),
				text: effectiveText(model, row),
				roleId,
				trackId: speaker.trackId,
				formatting: { hasUnderline: false, isItalic: false, isBold: false },
				segments: lineSegments(model, row)
			});
			if (phrase) added++;
		}
		if (model.language) rememberTranscriptionLanguage(model.language);
	} finally {
		endHistoryGroup();
	}
	removePendingTranscription();
	clearTranscription();
	return added;
}
