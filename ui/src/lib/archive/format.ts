// Texts of the archive progress: sizes and the cut of long error messages.

const UNITS = ['Ko', 'Mo', 'Go', 'To'];

/** 1023 o, 1.50 Ko, 10.0 Mo, 150 Go: three significant figures, never beyond "To". */
export function formatArchiveSize(bytes: number): string {
	if (!Number.isFinite(bytes) || bytes < 1024) return `${Number.isFinite(bytes) ? Math.max(0, Math.round(bytes)) : 0} o`;
	let value = bytes / 1024;
	let unit = 0;
	while (value >= 1024 && unit < UNITS.length - 1) {
		value /= 1024;
		unit++;
	}
	const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
	return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export const ARCHIVE_ERROR_MAX = 220;

export function cutArchiveError(text: string): string {
	return text.length > ARCHIVE_ERROR_MAX ? `${text.slice(0, ARCHIVE_ERROR_MAX)}…` : text;
}

export function archivePercent(current: number, total: number): number {
	if (!(total > 0)) return 0;
	return Math.min(100, (current / total) * 100);
}

const PHASE_LABELS: Record<string, string> = {
	project: 'Projet',
	video: 'Vidéo',
	extract: 'Extraction',
	stems: 'Pistes audio',
	recordings: 'Enregistrements'
};

export function archivePhaseLabel(phase: string): string {
	return PHASE_LABELS[phase] ?? 'Finalisation';
}
