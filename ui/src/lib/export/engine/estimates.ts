// The export dialog's helpers: size estimate, audio jobs and scope counts.
import type { Loop, ProjectDocument } from '../../document/types';
import { outputSizeFor } from './geometry';
import { loopFileName, loopLabelOf, loopRoles, loopSpans, overlaps, visibleRoleIds } from './plan';

const BITS_PER_PIXEL: Record<string, number> = { low: 0.06, medium: 0.1, high: 0.15, ultra: 0.2 };

export function estimateExportBytes(o: {
	format: string;
	quality: string;
	fps: number;
	sourceWidth?: number;
	sourceHeight?: number;
	manualBitrateKbps?: number | null;
	durationSec: number;
}): number | null {
	if (!(o.durationSec > 0)) return null;
	const { width, height } = outputSizeFor(o.format, o.quality, o.sourceWidth, o.sourceHeight);
	const b = BITS_PER_PIXEL[o.quality] ?? 0.15;
	const kbps = o.manualBitrateKbps && o.manualBitrateKbps > 0 ? o.manualBitrateKbps : Math.max(1000, (width * height * o.fps * b) / 1000);
	return ((kbps + 192) * 1000) / 8 * o.durationSec;
}

/** "≈ 1,3 Go" from 10^9 bytes, else "≈ 42 Mo". */
export function formatEstimatedSize(bytes: number): string {
	if (bytes >= 1e9) {
		const gb = Math.round((bytes / 1e9) * 10) / 10;
		return `≈ ${String(gb).replace('.', ',')} Go`;
	}
	return `≈ ${Math.max(1, Math.round(bytes / 1e6))} Mo`;
}

export interface AudioJob {
	inPoint: number;
	outPoint: number;
	outputPath: string;
	loopLabel: string | null;
	loopIndex: number | null;
}

export function planAudioJobs(o: {
	exportMode: string;
	loops: readonly Loop[];
	selectedLoopIds: readonly string[];
	resolvedFolder: string;
	baseName: string;
	format: string;
	totalDuration: number;
	inPoint: number;
	outPoint: number;
	loopPreRollSec?: unknown;
	loopPostRollSec?: unknown;
}): AudioJob[] {
	const dir = o.resolvedFolder;
	if (o.exportMode === 'loops') {
		const taken = new Set<string>();
		return loopSpans(o.loops, o.totalDuration, o.selectedLoopIds, o.loopPreRollSec, o.loopPostRollSec)
			.filter((s) => s.outPoint > s.inPoint)
			.map((s) => {
				const label = loopLabelOf(s.loop);
				return { inPoint: s.inPoint, outPoint: s.outPoint, outputPath: `${dir}/${loopFileName(o.baseName, label, o.format, taken)}`, loopLabel: label, loopIndex: s.index };
			});
	}
	if (o.exportMode === 'range') {
		const a = Math.max(0, o.inPoint);
		const b = Math.max(a, o.outPoint);
		return b > a ? [{ inPoint: a, outPoint: b, outputPath: `${dir}/${o.baseName}-plage.${o.format}`, loopLabel: null, loopIndex: null }] : [];
	}
	return o.totalDuration > 0 ? [{ inPoint: 0, outPoint: o.totalDuration, outputPath: `${dir}/${o.baseName}.${o.format}`, loopLabel: null, loopIndex: null }] : [];
}

export function countExportScope(
	project: ProjectDocument,
	o: { exportMode: string; selectedLoopIds: readonly string[]; selectedTrackIds: readonly (string | number)[]; inPoint: number; outPoint: number }
): { phraseCount: number; roleCount: number } {
	const visible = visibleRoleIds(project);
	const phrases = project.phrases ?? [];
	const counted = new Set<string>();
	const roles = new Set<string>();
	const take = (p: (typeof phrases)[number]) => {
		counted.add(p.id);
		if (p.roleId) roles.add(p.roleId);
	};
	if (o.exportMode === 'loops') {
		const chosen = new Set(o.selectedLoopIds);
		for (const loop of project.loops ?? []) {
			if (!chosen.has(loop.id) || !(loop.endTime > loop.startTime)) continue;
			const loopRoleSet = new Set(loopRoles(project, loop, visible));
			for (const p of phrases) if (overlaps(p, loop.startTime, loop.endTime) && p.roleId && loopRoleSet.has(p.roleId)) take(p);
		}
	} else {
		const tracks = new Set(o.selectedTrackIds.map((id) => Number(id)));
		for (const p of phrases) {
			if (!tracks.has(Number(p.trackId)) || !p.roleId || !visible.has(p.roleId)) continue;
			if (o.exportMode === 'range' && (p.endTime <= o.inPoint || p.startTime >= o.outPoint)) continue;
			take(p);
		}
	}
	return { phraseCount: counted.size, roleCount: roles.size };
}
