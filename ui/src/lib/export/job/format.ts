// French texts of durations, sizes, speeds and timecodes shown by the export screens.

const pad2 = (n: number) => String(n).padStart(2, '0');
const comma = (text: string) => text.replace('.', ',');

/** Phase and run durations: "42 s", "3 min 07 s", "1 h 05 min". */
export function formatPhaseDuration(ms: number): string {
	const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
	if (total < 60) return `${total} s`;
	if (total < 3600) return `${Math.floor(total / 60)} min ${pad2(total % 60)} s`;
	return `${Math.floor(total / 3600)} h ${pad2(Math.floor((total % 3600) / 60))} min`;
}

/** "HH:MM:SS" of a number of seconds. */
export function formatClock(seconds: number): string {
	const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
	return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

/** "12 Mo" below 1,000 MB, else "1,25 Go" (decimal units). */
export function formatSize(bytes: number): string {
	const mb = (Number.isFinite(bytes) ? bytes : 0) / 1e6;
	if (mb < 1000) return `${Math.max(1, Math.round(mb))} Mo`;
	return `${comma((mb / 1000).toFixed(2))} Go`;
}

export function formatSpeed(speed: number): string {
	return `×${comma(speed.toFixed(1))}`;
}

export function formatFps(fps: number): string {
	return `${Math.round(fps)} i/s`;
}

/** "HH:MM:SS:FF" at a frame rate (25 when not positive). */
export function formatTimecode(seconds: number, fps: number): string {
	const f = fps > 0 ? fps : 25;
	const r = Math.max(1, Math.round(f));
	const total = Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * f));
	const ff = total % r;
	const secs = Math.floor(total / r);
	return `${pad2(Math.floor(secs / 3600))}:${pad2(Math.floor((secs % 3600) / 60))}:${pad2(secs % 60)}:${pad2(ff)}`;
}

/** The timecode cut to hours, minutes and seconds. */
export function formatShortTimecode(seconds: number, fps: number): string {
	return formatTimecode(seconds, fps).slice(0, 8);
}

const ENCODERS: Record<string, [string, string]> = {
	auto: ['Auto (recommandé)', 'Auto'],
	videotoolbox: ['Apple VideoToolbox', 'VideoToolbox'],
	nvenc: ['NVIDIA NVENC', 'NVENC'],
	amf: ['AMD AMF', 'AMF'],
	qsv: ['Intel Quick Sync', 'Quick Sync'],
	software: ['Logiciel (CPU)', 'CPU']
};

export function encoderLabel(name: string, short = false): string {
	const e = ENCODERS[name];
	return e ? e[short ? 1 : 0] : name;
}
