// The running video export's output panel and counters, as texts of the job state.
import { encoderLabel, formatSize } from '../job/format';
import type { RunningExport } from '../job/types';

export interface OutputDescription {
	file: string;
	position: string;
	state: 'En cours d\'écriture' | 'Pas encore créé' | 'Enregistré';
	image: string;
	encoder: string;
	audio: string;
	band: string;
	weightLabel: 'Poids estimé' | 'Poids';
	weight: string;
}

/** Bytes written so far: the finished files and chunks, and the current one's size. */
const bytesWritten = (a: RunningExport) => a.bytesDone + (a.stats.totalSize ?? 0);

function fileState(a: RunningExport): OutputDescription['state'] {
	const cur = a.fileStates[Math.max(0, a.currentFile - 1)];
	if (cur?.state === 'done' || (a.fileStates.length > 0 && a.fileStates.every((f) => f.state === 'done'))) return 'Enregistré';
	return a.phase === 'encoding' || a.phase === 'finalizing' ? "En cours d'écriture" : 'Pas encore créé';
}

export function outputDescription(a: RunningExport, finalSize: number | null): OutputDescription | null {
	const p = a.plan;
	if (!p) return null;
	const n = p.files.length;
	const done = bytesWritten(a);
	const weight =
		done > 0 && finalSize ? `${formatSize(done)} sur ≈ ${formatSize(finalSize)}` : finalSize ? `≈ ${formatSize(finalSize)}` : a.phase === 'encoding' ? 'Inconnu' : 'En attente';
	return {
		file: n === 1 ? p.files[0].name : `${n} fichiers`,
		position: n > 1 ? `Fichier ${Math.min(n, Math.max(1, a.currentFile))} sur ${n}` : '',
		state: fileState(a),
		image: `${p.width} × ${p.height}, ${p.fps} i/s`,
		encoder: a.encoder ? encoderLabel(a.encoder) : 'En attente',
		audio: p.includeAudio ? 'AAC 48 kHz, stéréo' : 'Sans audio',
		band: `Incrustée, ${p.bandLanes} ${p.bandLanes > 1 ? 'lignes' : 'ligne'}`,
		weightLabel: finalSize ? 'Poids estimé' : 'Poids',
		weight
	};
}

/** The "Poids" counter: what is on disk so far. */
export function writtenText(a: RunningExport): string {
	const b = bytesWritten(a);
	return b > 0 ? formatSize(b) : '—';
}
